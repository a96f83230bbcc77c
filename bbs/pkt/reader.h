#pragma once
// TPKTReader: reads a type-2+ packet one packed message at a time, turning
// each into header fields, text lines, its echo tag, the addresses its
// kludges give, its PATH entries and its dupe key.
//
// A packet is outside input. Every length and offset is checked against
// what the file holds: a short or damaged packet never makes the reader
// read past its end, loop or crash. It gives a clear status instead, and
// the messages read before the damage stay valid. The file is opened for
// shared reading only (the mailer may still look at it) and never changed.
//
// A packed message must be whole: its date and names each with their
// zero byte (a name within 256 bytes), its text ended by a zero byte, and
// the packet closed by a message type 0; bytes after that are ignored.
//
// Text lines are at most 79 characters: a longer text line is wrapped at
// its last blank (the blank is dropped), or broken at column 79 where it
// has none. Kludge lines (^A), SEEN-BY lines and the AREA line are kept
// whole, so nothing of them spills into the text. There is no limit on
// the number of lines. The packet is read through a 64 KB buffer, and a
// reader used for many messages reuses its line storage.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bbs/data/records.h"
#include "bbs/pkt/pkt.h"
#include "lib/lists/stringlist.h"
#include "lib/platform/fs.h"

// How an open or a read ended.
enum class PktStatus : std::uint8_t {
    Ok,              // packet opened, or a message read
    End,             // the two zero bytes that close the packet were reached
    NotOpen,         // no packet is open
    OpenFailed,      // the file cannot be opened or is not a plain file; IoError() says why
    ShortHeader,     // fewer than 58 bytes
    NotType2,        // packet type other than 2
    ReadError,       // the file could not be read; IoError() says why
    NoTerminator,    // the packet ends without its two zero bytes
    BadMessageType,  // a packed message type other than 2
    Truncated,       // the file ends inside a packed message
    BadDate,         // the date field has no zero byte
    BadName,         // a name or subject without its zero byte in 256 bytes
};

// A short English text for a status, for the caller's log line.
const char* PktStatusText(PktStatus status);

// The message's 8-byte entry of the dupe database, in this order.
struct TPktDupeKey {
    std::uint32_t HeaderCrc = 0;
    std::uint32_t TextCrc = 0;
    bool operator==(const TPktDupeKey&) const = default;
};
static_assert(sizeof(TPktDupeKey) == 8);

class TPKTReader {
public:
    TPKTReader();
    ~TPKTReader();
    TPKTReader(const TPKTReader&) = delete;
    TPKTReader& operator=(const TPKTReader&) = delete;

    // Opens and checks a packet (closing one still open). Ok, or why not;
    // the reader stays closed on failure.
    PktStatus OpenPacket(const std::string& fileName);
    // The next packed message. Ok with a message; End after the packet's
    // last one; otherwise why the packet cannot be read on (the message
    // fields are then not a message). Once not Ok, every further call gives
    // the same status.
    PktStatus ReadMessage();
    // Frees the lines and closes the packet when one is open.
    void ClosePacket();
    bool IsOpen() const { return File.IsOpen(); }

    // Bytes of the packet read so far and its size, for a progress bar.
    std::int64_t Position() const { return BufStart + static_cast<std::int64_t>(BufPos); }
    std::int64_t Size() const { return FileSize; }
    // I/O result behind OpenFailed and ReadError (0 otherwise).
    std::uint16_t IoError() const { return IoErr; }

    // ---- Lines, numbered 1..LineCount() --------------------------------------
    std::int32_t LineCount() const { return Count; }
    // Line 1..LineCount(); an empty text outside that range.
    const std::string& Line(std::int32_t index) const;
    // All lines in order.
    std::span<const std::string> Lines() const { return {LineStore.data(), static_cast<std::size_t>(Count)}; }
    void ClearLines() { Count = 0; }
    // Removes line 1..LineCount(); the later lines move up one place.
    void DeleteLine(std::int32_t index);
    // Appends a line: a kludge line (^A) whole, any other cut to 79.
    void AddLine(std::string_view text);
    // Appends a text line the way reading does: wrapped at 79 characters
    // at its last blank (cut where it has none); a kludge line whole.
    void AddWrappedLine(std::string_view text);

    // ---- The packet and the current message ------------------------------------
    // Callers may change these directly: routing rewrites PacketHeader,
    // forwarding MsgTo and MsgDest, decryption MsgSubject.
    RecPktHeader PacketHeader{};   // as read, zone fix-ups applied
    RecNetAddress PacketOrig{};
    RecNetAddress PacketDest{};
    std::string HeaderPassword;    // up to its first zero byte, at most 8
    // The message's ends: the packet's zones with the packed header's
    // net/node, then INTL (destination and origin), MSGID (origin, when no
    // INTL named one), FMPT and TOPT (points). A kludge address that does
    // not parse whole leaves the address as it was.
    RecNetAddress MsgOrig{};
    RecNetAddress MsgDest{};
    RecPackedMsgHeader MsgHeader{};
    std::string MsgTo;             // at most 55
    std::string MsgFrom;           // at most 50
    std::string MsgSubject;        // at most 80
    std::string MsgDate;           // MM/DD/YY as far as the date text allows
    std::string MsgTime;           // HH:MM:SS
    std::string Area;              // the upper-cased echo tag, or "NETMAIL"
    TPktDupeKey DupeKey;
    // net/node entries of the PATH kludges, in order, duplicates too.
    TZBLStringList PathList;

private:
    PktStatus Fail(PktStatus status);
    bool Fill();
    bool ReadExact(void* out, std::size_t n, std::size_t& got);
    PktStatus ReadName(std::string& out, std::size_t keep);
    PktStatus ReadText();
    void ParseText();
    void StoreRawLine(std::string_view raw, bool firstCr, bool ended);
    void Examine(const std::string& line);
    void NormaliseDate();
    void ComputeDupeKey();
    std::string& NewLine();

    FileHandle File;
    std::vector<char> Buf;
    std::size_t BufPos = 0;
    std::size_t BufLen = 0;
    std::int64_t BufStart = 0;
    std::int64_t FileSize = 0;
    bool AtEof = false;
    std::uint16_t IoErr = 0;
    PktStatus Sticky = PktStatus::NotOpen;

    // Lines live in LineStore[0..Count); the strings beyond are kept for
    // their storage.
    std::vector<std::string> LineStore;
    std::int32_t Count = 0;
    std::string Text;     // the current message's text bytes
    std::string Raw;      // one line of it, LF and soft returns dropped
    std::string PathNet;  // remembered net of the PATH lines

    // Kludge findings of the current message.
    bool HaveIntlDest = false, HaveIntlOrig = false, HaveMsgIdOrig = false, HaveFmpt = false, HaveTopt = false;
    RecNetAddress IntlDest{}, IntlOrig{}, MsgIdOrig{};
    std::uint16_t FmptPoint = 0, ToptPoint = 0;
};
