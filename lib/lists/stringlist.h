#pragma once
// Growable pointer list and the CRC-keyed text list used by the echomail
// and file distribution code (SEEN-BY/PATH lists, flow files, queues).
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Non-owning array of pointers.
template <class T>
class TZBLList {
public:
    std::int32_t Count() const { return static_cast<std::int32_t>(Items.size()); }
    void Add(T* item) { Items.push_back(item); }
    // Before index 0..Count(); any other index is ignored.
    void Insert(std::int32_t index, T* item) {
        if (index < 0 || index > Count()) return;
        Items.insert(Items.begin() + index, item);
    }
    // Removes the pointer at 0..Count()-1 (the item is not freed); other indexes ignored.
    void Delete(std::int32_t index) {
        if (index < 0 || index >= Count()) return;
        Items.erase(Items.begin() + index);
    }
    // nullptr outside 0..Count()-1.
    T* Get(std::int32_t index) const {
        if (index < 0 || index >= Count()) return nullptr;
        return Items[static_cast<std::size_t>(index)];
    }
    void Exchange(std::int32_t a, std::int32_t b) {
        if (a < 0 || b < 0 || a >= Count() || b >= Count()) return;
        std::swap(Items[static_cast<std::size_t>(a)], Items[static_cast<std::size_t>(b)]);
    }
    void Clear() { Items.clear(); }

private:
    std::vector<T*> Items;
};

// One entry: the text and the CRC-64 of its first 255 characters, taken
// when a lookup first needs it (message line lists are never searched).
struct TStringEntry {
    std::string Text;
    mutable std::uint64_t Crc = 0;
    mutable bool HasCrc = false;
};

class TFileHandleHolder;  // the file held open and locked between load and save

// Splits text into lines the way the list's files are read: a line ends
// at CR, LF or CR LF, and a last line without an end counts too. The bytes
// may come in pieces.
class TLineSplitter {
public:
    explicit TLineSplitter(std::vector<std::string>& lines) : Lines(lines) {}
    void Feed(const char* data, std::size_t size);
    // Adds the last line when it had no end.
    void Finish();

private:
    std::vector<std::string>& Lines;
    std::string Line;
    bool InLine = false;  // bytes since the last end
    bool SkipLf = false;  // the last end was a CR; an LF right after it belongs to it
};

class TZBLStringList {
public:
    TZBLStringList();
    ~TZBLStringList();  // closes a file still held by a locked load
    TZBLStringList(const TZBLStringList&) = delete;
    TZBLStringList& operator=(const TZBLStringList&) = delete;

    std::int32_t Count() const { return static_cast<std::int32_t>(Entries.size()); }
    // Sum of the lengths of all texts.
    std::int32_t TotalLength() const { return TotalLen; }
    // A locked load left the file open (and locked) for SaveToFile.
    bool KeptOpen() const;

    void Clear();
    void Add(std::string_view text);
    // -1 after adding a text not yet listed; else the index found (nothing added).
    // The text is a short text: cut to 255 characters.
    std::int32_t AddIfNew(std::string_view text);
    // Before index 0..Count() (short text, cut to 255); other indexes leave the list alone.
    void Insert(std::int32_t index, std::string_view text);
    // Frees and removes the entry at 0..Count()-1; other indexes ignored.
    void Delete(std::int32_t index);
    // Text of the entry; empty outside 0..Count()-1.
    std::string Get(std::int32_t index) const;
    // The same without a copy; valid until the list changes.
    std::string_view View(std::int32_t index) const;
    // Replaces the text of an existing entry (CRC and TotalLength follow).
    void Set(std::int32_t index, std::string_view text);
    // CRC key of an entry; 0 outside the list.
    std::uint64_t GetCrc(std::int32_t index) const;
    // First entry whose CRC equals Crc64String(text), else -1. Only CRCs are
    // compared: case-sensitive, and only the first 255 characters count.
    std::int32_t IndexOf(std::string_view text) const;

    // Appends the file's lines (CR LF, CR or LF end a line). Opens the file
    // exclusively, up to 15 attempts 200 ms apart while another process holds
    // it. skipBlank leaves out lines that are empty after trimming spaces;
    // expandCtrl turns TAB into 8 spaces, FF into "^L" and ESC into "^[";
    // keepLocked creates a missing file and keeps it open and locked for
    // SaveToFile. Returns the I/O result, 0 on success (list unchanged on failure).
    std::uint16_t LoadFromFile(const std::string& fileName, bool skipBlank, bool expandCtrl,
                               bool keepLocked);
    // Writes every entry as a line ending in CR LF (expandCtrl turns "^L" and
    // "^[" back into FF and ESC). After a locked load the loaded file is
    // replaced and fileName is not used. The new file is written beside the
    // old one and renamed over it only when every write and the close
    // succeeded; on failure the old file is untouched. Returns the I/O
    // result, 0 on success; the held file is released either way.
    std::uint16_t SaveToFile(const std::string& fileName, bool expandCtrl);

    // Sorts entries lo..hi by byte codes (a prefix first); mode 0 ascending,
    // 1 descending. Nothing when hi <= 0. Equal texts end in any order.
    void Sort(std::int32_t lo, std::int32_t hi, std::uint8_t mode);
    void SortAll();

private:
    std::vector<TStringEntry> Entries;
    std::int32_t TotalLen = 0;
    std::unique_ptr<TFileHandleHolder> Held;  // set while KeptOpen
};
