/*
 * Stores and reads messages of a JAM base held in four files: headers (.jhr), text (.jdt), index
 * (.jdx) and last-read marks (.jlr). Reading goes from a seek to a live index record, then
 * ReadHeader, StartText and repeated NextTextLine calls. Composing starts with StartNewMessage,
 * collects text and subfields in memory, and ends in WriteMessage. Both paths share TextBuf,
 * TextPos, MsgHeader and SubfieldBuf, so reading and composing cannot overlap. Changes to an
 * existing base run between BeginUpdate and EndUpdate, which refresh and write back the base
 * header. IoStatus carries the outcome of most operations.
 */
#include "bbs/jam/jam.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "bbs/fido/fido.h"
#include "lib/files/files.h"
#include "lib/hash/crc.h"
#include "lib/text/strings.h"
#include "lib/time/timetext.h"

namespace {

// Size of TextBuf, which serves in turn as read window over the .jdt, as pending buffer while
// composing, and as copy buffer in AppendText.
constexpr std::size_t kTextWindow = 32001;
// The read window begins this many bytes before the wanted one, so that NextTextLine can step back
// to a word break without a reload.
constexpr std::int64_t kTextWindowLead = 80;
// Records kept on the far side of the wanted one when the index window is loaded. Its negative
// also serves as IndexFirst while the window is empty.
constexpr std::int64_t kIndexLead = 30;
constexpr std::int64_t kLastReadBlock = 256;
// AddSubfield compares this with the old length plus the new value, before the 8-byte subfield
// head is counted. A full area is therefore at most 3991 + 8 = 3999 bytes.
constexpr std::uint32_t kSubfieldAddLimit = kJamMaxSubfieldWrite - 9;  // 3991
constexpr std::int64_t kMax32 = 0xFFFFFFFFll;

const char kSignature[4] = {'J', 'A', 'M', 0};

std::string TrimBlanks(const std::string& s) {
    std::size_t b = s.find_first_not_of(' ');
    if (b == std::string::npos) return {};
    std::size_t e = s.find_last_not_of(' ');
    return s.substr(b, e - b + 1);
}

std::string TrimLeftBlanks(const std::string& s) {
    std::size_t b = s.find_first_not_of(' ');
    return b == std::string::npos ? std::string() : s.substr(b);
}

std::string TrimRightBlanks(const std::string& s) {
    std::size_t e = s.find_last_not_of(' ');
    return e == std::string::npos ? std::string() : s.substr(0, e + 1);
}

// An index past the end gives an empty string, where substr alone would throw for a control line
// shorter than its keyword and separator.
std::string From(const std::string& s, std::size_t index) {
    return index < s.size() ? s.substr(index) : std::string();
}

std::string DropColon(const std::string& s) {
    return (!s.empty() && s[0] == ':') ? s.substr(1) : s;
}

std::string Cut(const std::string& s, std::size_t n) {
    return s.size() > n ? s.substr(0, n) : s;
}

bool StartsWith(const std::string& s, const char* prefix) {
    return s.compare(0, std::strlen(prefix), prefix) == 0;
}

// The text bytes that the line reader only appends: no line end, no byte
// it drops, no blank, no kludge mark.
constexpr std::array<bool, 256> MakePlainTextBytes() {
    // Built at compile time, so that the inner loop of NextTextLine needs one table lookup per
    // byte. A byte that gains a special case in that loop must be excluded here as well, or the
    // fast path would append it unseen.
    std::array<bool, 256> t{};
    for (int c = 0; c < 256; ++c) t[c] = c != 13 && c != 10 && c != 0 && c != 141 && c != ' ' && c != 1;
    return t;
}
constexpr std::array<bool, 256> kPlainTextByte = MakePlainTextBytes();
bool IsPlainTextByte(int c) { return kPlainTextByte[static_cast<std::size_t>(c)]; }

// Keeps a failure from being reported as 0, which callers read as success, when the I/O layer left
// no code behind.
std::uint16_t NonZero(std::uint16_t code, std::uint16_t fallback) { return code ? code : fallback; }

// On failure the size is forced to 0, so callers that go on computing with it see an empty file
// and not a half-set value.
std::uint16_t SizeOf(FileHandle& h, std::int64_t& size) {
    size = 0;
    std::uint16_t r = FsSize(h, size);
    if (r) size = 0;
    return r;
}

}  // namespace

// Lower-casing first makes the checksum ignore case, so "Sysop" and "SYSOP" give the same value.
// The checksum starts from all ones and is stored as Crc32Buffer returns it.
std::uint32_t JamCrc(std::string_view text) {
    std::string lower = LowerStr(text);
    return Crc32Buffer(0xFFFFFFFFu, lower.data(), lower.size());
}

// TextBuf and IndexWindow get their full size once, because reads and appends write straight into
// their storage and do no resizing.
TJamBase::TJamBase() {
    TextBuf.resize(kTextWindow);
    IndexWindow.resize(kJamIndexWindow + 1);
    SubfieldBuf.reserve(kJamMaxSubfieldWrite);
}

// A message that was started but never written may still have its temporary file, which is removed
// here.
TJamBase::~TJamBase() {
    if (TempFile.IsOpen()) {
        FsClose(TempFile);
        FsRemoveFile(TempFileName);
    }
    Close();
}

// Only the names change: files already open stay open on the old base until Open or Close.
// Clearing StemResolved makes the last-read methods look up the spelling of the new path.
void TJamBase::SetBasePath(const std::string& path) {
    BasePath = path;
    DiskStem = path;
    UpperExt = false;
    StemResolved = false;
}

void TJamBase::SetTempFile(const std::string& fileName) { TempFileName = fileName; }

std::string TJamBase::FileName(const char* ext) const {
    std::string e = ext;
    return DiskStem + "." + (UpperExt ? UpperStr(e) : e);
}

// Finds how the base is spelled on disk. With BasePath "x" and a file "X.JHR" present, DiskStem
// becomes "X" and UpperExt true, so the text file is then sought as "X.JDT". If none of the four
// files exists, BasePath and lower-case extensions stand.
void TJamBase::ResolveStem() {
    DiskStem = BasePath;
    UpperExt = false;
    StemResolved = true;
    // The spelling of the files already there decides that of new ones, so
    // that "X.JHR" never gets an empty "x.jdt" beside its "X.JDT".
    for (const char* ext : {"jhr", "jdt", "jdx", "jlr"}) {
        bool found = false;
        std::string real = FsResolvePath(BasePath + "." + ext, &found);
        if (!found || real.size() < 4) continue;
        DiskStem = real.substr(0, real.size() - 4);
        std::string realExt = real.substr(real.size() - 3);
        // Only a wholly upper-case extension counts as upper; a mixed one such as "Jhr" leads to
        // lower-case names.
        UpperExt = realExt == UpperStr(realExt) && realExt != LowerStr(realExt);
        return;
    }
}

bool TJamBase::IsOpen() const { return HeaderFile.IsOpen() && TextFile.IsOpen() && IndexFile.IsOpen(); }

// One call per read or write: a base is read and written at offsets only.
std::uint16_t TJamBase::ReadAt(FileHandle& h, std::int64_t offset, void* data, std::size_t size, std::size_t& got) {
    // A short read is not an error here: got tells how much arrived, and callers that need a whole
    // record must compare it. With size 0 only the position is set.
    got = 0;
    std::uint16_t r = size ? FsReadAt(h, offset, data, size, got) : FsSeek(h, offset);
    LastIoError = r;
    return r;
}

std::uint16_t TJamBase::WriteAt(FileHandle& h, std::int64_t offset, const void* data, std::size_t size) {
    std::size_t put = 0;
    std::uint16_t r = size ? FsWriteAt(h, offset, data, size, put) : FsSeek(h, offset);
    // Unlike a short read, a short write counts as a failure, so a return of 0 means that every
    // byte was written.
    if (r == 0 && put != size) r = IoWriteError;
    LastIoError = r;
    return r;
}

// Opens header, text and index together or not at all: the first failure closes whatever was
// opened. The .jlr is not touched, since the last-read methods open it for each call. Afterwards
// no message is current or loaded, so a seek must come first.
std::uint16_t TJamBase::Open() {
    Close();
    UpdateDepth = 0;
    UpdateFailed = false;
    ResolveStem();
    std::uint16_t r = 0;
    if (!ResetRetry(HeaderFile, FileName("jhr"), 1, AccessShared)) {
        r = NonZero(static_cast<std::uint16_t>(LastIoError), IoFileNotOpen);
    } else {
        // Read into a local copy, so that a failed or short read leaves BaseHeader as it was.
        RecJamBaseHeader h{};
        std::size_t got = 0;
        r = ReadAt(HeaderFile, 0, &h, sizeof h, got);
        if (r == 0 && got < sizeof h) r = IoReadError;
        if (r == 0) BaseHeader = h;
    }
    if (r == 0 && !ResetRetry(TextFile, FileName("jdt"), 1, AccessShared))
        r = NonZero(static_cast<std::uint16_t>(LastIoError), IoFileNotOpen);
    if (r == 0 && !ResetRetry(IndexFile, FileName("jdx"), 1, AccessShared))
        r = NonZero(static_cast<std::uint16_t>(LastIoError), IoFileNotOpen);
    if (r) Close();
    // Set on success as well as on failure: a window filled from the former base must not answer
    // for this one.
    IndexFirst = -kIndexLead;
    IndexCount = 0;
    WinStart = -1;
    WinCount = 0;
    CurrentMsg = 0;
    LoadedMsg = -1;
    IoStatus = r;
    return r;
}

// Writes a new base header and makes sure the other three files exist, then closes each of them.
// The base is not open afterwards; Open must follow.
bool TJamBase::CreateBase() {
    ResolveStem();
    RecJamBaseHeader h{};
    std::memcpy(h.Signature, kSignature, 4);
    h.DateCreated = NowUnix();
    h.PasswordCRC = kJamNone;
    // Message numbers start here: index record 0 belongs to message 1.
    h.BaseMsgNum = 1;
    FileHandle f;
    std::uint16_t r = 0;
    if (!OpenOrCreateRetry(f, FileName("jhr"), 1, AccessShared)) {
        r = NonZero(static_cast<std::uint16_t>(LastIoError), IoFileNotOpen);
    } else {
        r = WriteAt(f, 0, &h, sizeof h);
        // Closing can fail too, and that failure counts, but it does not replace an earlier write
        // error.
        std::uint16_t c = FsClose(f);
        if (r == 0) r = c;
    }
    for (const char* ext : {"jlr", "jdt", "jdx"}) {
        if (r) break;
        FileHandle g;
        if (!OpenOrCreateRetry(g, FileName(ext), 1, AccessShared))
            r = NonZero(static_cast<std::uint16_t>(LastIoError), IoFileNotOpen);
        else
            r = FsClose(g);
    }
    // While a base is open, BaseHeader describes that base and must not be replaced by the new
    // one.
    if (r == 0 && !IsOpen()) BaseHeader = h;
    IoStatus = r;
    LastIoError = r;
    return r == 0;
}

// Can be called at any time, also with nothing open. Dropping LoadedMsg makes RewriteHeader and
// DeleteMessage refuse until a message is loaded again.
void TJamBase::Close() {
    if (HeaderFile.IsOpen()) FsClose(HeaderFile);
    if (TextFile.IsOpen()) FsClose(TextFile);
    if (IndexFile.IsOpen()) FsClose(IndexFile);
    IndexCount = 0;
    IndexFirst = -kIndexLead;
    WinCount = 0;
    WinStart = -1;
    LoadedMsg = -1;
}

// ---- Index and navigation ----------------------------------------------------

std::int64_t TJamBase::IndexRecords() {
    // The size is asked for on each call, so messages appended by other programs are seen. The
    // division drops an incomplete record at the end of the file.
    if (!IndexFile.IsOpen()) return 0;
    std::int64_t size = 0;
    std::uint16_t r = SizeOf(IndexFile, size);
    if (r) IoStatus = r;
    return size / static_cast<std::int64_t>(sizeof(RecJamIndex));
}

// Number of the last index record, live or not. With BaseMsgNum 1 and three records it is 3; an
// empty index gives BaseMsgNum - 1, so loops up to this value do not run at all.
std::int64_t TJamBase::High64() { return static_cast<std::int64_t>(BaseHeader.BaseMsgNum) + IndexRecords() - 1; }

std::uint32_t TJamBase::HighMessage() {
    std::int64_t h = High64();
    // Clamped because the 64-bit value can lie outside the 32-bit result: BaseMsgNum 0 with an
    // empty index would give -1, which becomes 0.
    return static_cast<std::uint32_t>(std::clamp<std::int64_t>(h, 0, kMax32));
}

// Makes the index window cover CurrentMsg if the file does. A return of 0 does not promise that
// the record is there: it also comes for a position before the base or past the end, so
// CurrentIndex checks the range again.
std::uint16_t TJamBase::LocateIndex(bool backward) {
    std::int64_t pos = CurrentMsg - static_cast<std::int64_t>(BaseHeader.BaseMsgNum);
    if (pos < 0) return 0;
    if (pos >= IndexFirst && pos < IndexFirst + IndexCount) return 0;
    // Moving backwards the window ends just after the record, so that a
    // backward walk reloads as rarely as a forward one.
    std::int64_t first = backward ? pos - (kJamIndexWindow - kIndexLead - 1) : pos - kIndexLead;
    // Going forward to position 100 loads from record 70, while position 10 would give -20 and
    // starts at 0 instead.
    if (first < 0) first = 0;
    std::size_t got = 0;
    std::uint16_t r = ReadAt(IndexFile, first * static_cast<std::int64_t>(sizeof(RecJamIndex)), IndexWindow.data(),
                             kJamIndexWindow * sizeof(RecJamIndex), got);
    IndexFirst = first;
    // A failed read leaves the window empty, so old contents cannot pass for the records now asked
    // for.
    IndexCount = r ? 0 : static_cast<std::int64_t>(got / sizeof(RecJamIndex));
    IoStatus = r;
    return r;
}

// Gives the index record of CurrentMsg from the window, loading it if needed. The record may be a
// deleted one, so callers test JamIndexLive themselves. The backward flag only chooses how the
// window is placed.
bool TJamBase::CurrentIndex(RecJamIndex& rec, bool backward) {
    if (!IndexFile.IsOpen()) return false;
    std::int64_t pos = CurrentMsg - static_cast<std::int64_t>(BaseHeader.BaseMsgNum);
    if (pos < 0) return false;
    LocateIndex(backward);
    if (pos < IndexFirst || pos >= IndexFirst + IndexCount) return false;
    rec = IndexWindow[static_cast<std::size_t>(pos - IndexFirst)];
    return true;
}

void TJamBase::SeekMessage(std::uint32_t n) {
    std::int64_t base = BaseHeader.BaseMsgNum;
    // Starts one below n because NextLiveMessage steps up before it looks. If 5 is deleted and 6
    // is live, a seek to 5 lands on 6. A smaller n than the base allows starts just before the
    // first message.
    CurrentMsg = std::max<std::int64_t>(static_cast<std::int64_t>(n) - 1, base - 1);
    // A new walk reads the index afresh: others may have changed it.
    IndexCount = 0;
    NextLiveMessage();
}

// Moves to the next message whose index record is live, passing over deleted or unreadable ones.
// With none left, CurrentMsg is high + 1, where MessageFound is false. The end is taken once at
// the start, so messages appended during the walk are met by a later call.
void TJamBase::NextLiveMessage() {
    std::int64_t high = High64();
    std::int64_t base = BaseHeader.BaseMsgNum;
    // The test keeps repeated calls at the end from pushing CurrentMsg ever further, so that one
    // step back still finds the last message.
    if (CurrentMsg <= high) ++CurrentMsg;
    if (CurrentMsg < base) CurrentMsg = base;
    while (CurrentMsg <= high) {
        RecJamIndex rec{};
        if (CurrentIndex(rec, false) && JamIndexLive(rec)) return;
        ++CurrentMsg;
    }
    CurrentMsg = high + 1;
}

// Mirror of NextLiveMessage: it stops on a live record or at base - 1. From the position past the
// end it first reaches the last message.
void TJamBase::PrevLiveMessage() {
    std::int64_t high = High64();
    std::int64_t base = BaseHeader.BaseMsgNum;
    if (CurrentMsg >= base) --CurrentMsg;
    if (CurrentMsg > high) CurrentMsg = high;
    while (CurrentMsg >= base) {
        RecJamIndex rec{};
        if (CurrentIndex(rec, true) && JamIndexLive(rec)) return;
        --CurrentMsg;
    }
    CurrentMsg = base - 1;
}

// Checks the number range only. A deleted message inside the range still passes, which is why
// ReadFixedHeader also looks at the index record.
bool TJamBase::MessageFound() {
    return CurrentMsg >= static_cast<std::int64_t>(BaseHeader.BaseMsgNum) && CurrentMsg <= High64();
}

// ---- Loading -------------------------------------------------------------------

void TJamBase::ClearMessageState() {
    // Empties all that belongs to one message, so a load that fails leaves blank fields and not
    // those of the message before. CurrentMsg and both windows are kept.
    IoStatus = 0;
    LineOpen = false;
    MsgIdText.clear();
    ReplyText.clear();
    MsgFrom.clear();
    MsgTo.clear();
    MsgSubject.clear();
    DestAddr = RecNetAddress{};
    OrigAddr = RecNetAddress{};
    KludgeBuf.clear();
    MsgUserCrc = kJamNone;
    MsgHeader = RecJamMsgHeader{};
    SubfieldBuf.clear();
    MsgDate = DateTime{};
    LoadedMsg = -1;
    LoadedHdrOffset = -1;
    TextPos = 0;
    TxtStart = 0;
    TxtEnd = 0;
}

// The order matters: ReadFixedHeader fills SubfieldBuf, and ReadSubfields then takes names,
// addresses and kludge lines from it. After a failed load the buffer is empty and the second step
// finds nothing.
void TJamBase::ReadHeader() {
    ReadFixedHeader();
    ReadSubfields();
}

// Loads header and raw subfields of CurrentMsg. With no message at that position the state is
// simply blank. LoadedMsg and LoadedHdrOffset are set only after the header has passed its checks;
// RewriteHeader and DeleteMessage depend on them.
void TJamBase::ReadFixedHeader() {
    ClearMessageState();
    if (!MessageFound()) return;
    RecJamIndex rec{};
    if (!CurrentIndex(rec, false) || !JamIndexLive(rec)) {
        // A failed window read has already left its own code, which says more than the general
        // one.
        if (!IoStatus) IoStatus = IoReadError;
        return;
    }
    std::int64_t jhrSize = 0;
    std::uint16_t r = SizeOf(HeaderFile, jhrSize);
    if (r) {
        IoStatus = r;
        return;
    }
    std::int64_t offset = rec.HdrOffset;
    // A header that does not lie whole inside the file is a read error,
    // never the remains of the message read before. Nor is one inside the
    // base header: written back, it would land on the base header and on
    // the first message's header.
    if (offset < static_cast<std::int64_t>(kJamBaseHeaderSize) ||
        offset + static_cast<std::int64_t>(kJamMsgHeaderSize) > jhrSize) {
        IoStatus = IoReadError;
        return;
    }
    RecJamMsgHeader h{};
    std::size_t got = 0;
    r = ReadAt(HeaderFile, offset, &h, sizeof h, got);
    if (r || got < sizeof h) {
        IoStatus = NonZero(r, IoReadError);
        return;
    }
    // An index record pointing into the middle of another header reads
    // bytes without the signature, or another message's header: neither
    // is this message.
    if (!HeaderIsFor(h, CurrentMsg)) {
        IoStatus = IoReadError;
        return;
    }
    // The claimed length is held to what the file contains and to the read limit. If SubfieldLen
    // is 500 but 300 bytes remain, 300 are read and IoStatus becomes IoReadError, yet the message
    // still counts as loaded.
    std::int64_t avail = jhrSize - offset - static_cast<std::int64_t>(kJamMsgHeaderSize);
    std::int64_t want = std::min<std::int64_t>({static_cast<std::int64_t>(h.SubfieldLen), avail,
                                                static_cast<std::int64_t>(kJamMaxSubfieldRead)});
    SubfieldBuf.assign(static_cast<std::size_t>(want), '\0');
    r = ReadAt(HeaderFile, offset + kJamMsgHeaderSize, SubfieldBuf.data(), SubfieldBuf.size(), got);
    SubfieldBuf.resize(r ? 0 : got);
    if (r)
        IoStatus = r;
    else if (static_cast<std::int64_t>(got) < static_cast<std::int64_t>(h.SubfieldLen))
        IoStatus = IoReadError;  // cut or corrupt subfield area: what is there still counts
    MsgHeader = h;
    LoadedMsg = CurrentMsg;
    LoadedHdrOffset = offset;
    MsgDate = UnixToDateTime(h.DateWritten);
    // This checksum is stored in the index record, not in the message header.
    MsgUserCrc = rec.UserCRC;
}

// Walks the raw subfield area and sorts each entry into a field, a kludge line or both. Among
// repeated names, subjects or addresses the last one wins, while repeated kludges are all kept in
// their stored order.
void TJamBase::ReadSubfields() {
    MsgIdText.clear();
    ReplyText.clear();
    KludgeBuf.clear();
    const std::size_t area = SubfieldBuf.size();
    std::size_t pos = 0;
    while (pos + sizeof(RecJamSubfield) <= area) {
        RecJamSubfield sf{};
        std::memcpy(&sf, SubfieldBuf.data() + pos, sizeof sf);
        std::size_t dataPos = pos + sizeof sf;
        const std::uint64_t datLen = sf.DatLen;
        // The last entry may claim more than the area holds; its value is then what is left, and
        // the walk ends after it.
        std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(datLen, area - dataPos));
        std::string value = SubfieldBuf.substr(dataPos, take);
        // Stays null for entries that become fields only. A non-null prefix, even an empty one,
        // makes the entry a kludge line.
        const char* prefix = nullptr;
        switch (sf.LoID) {
            case JamSubfieldId::OAddress:
            case JamSubfieldId::DAddress: {
                RecNetAddress a{};
                // An address that cannot be parsed leaves the earlier value in place.
                if (StrToAddr(Cut(value, 128), a)) (sf.LoID == JamSubfieldId::OAddress ? OrigAddr : DestAddr) = a;
                break;
            }
            case JamSubfieldId::SenderName: MsgFrom = Cut(value, 65); break;
            case JamSubfieldId::ReceiverName: MsgTo = Cut(value, 65); break;
            case JamSubfieldId::Subject: MsgSubject = Cut(value, 100); break;
            case JamSubfieldId::MsgId:
                MsgIdText = value;
                prefix = "MSGID: ";
                break;
            case JamSubfieldId::ReplyId:
                ReplyText = value;
                prefix = "REPLY: ";
                break;
            case JamSubfieldId::Pid: prefix = "PID: "; break;
            case JamSubfieldId::Trace: prefix = "Via: "; break;
            case JamSubfieldId::SeenBy2D: prefix = "SEEN-BY: "; break;
            case JamSubfieldId::Path2D: prefix = "PATH: "; break;
            case JamSubfieldId::Flags: prefix = "FLAGS: "; break;
            case JamSubfieldId::TzUtcInfo: prefix = "TZUTC: "; break;
            // Every other kind is shown with its bare value, which fits the lines AddControlLine
            // stores whole under FtsKludge, since they still contain their own keyword.
            default: prefix = ""; break;
        }
        if (prefix) {
            // NextTextLine splits KludgeBuf at the closing CR, and the leading byte 1 marks the
            // line as a kludge for the caller.
            KludgeBuf += '\x01';
            KludgeBuf += prefix;
            KludgeBuf += value;
            KludgeBuf += '\r';
        }
        // 64-bit step: a huge DatLen ends the walk instead of wrapping.
        std::uint64_t next = static_cast<std::uint64_t>(dataPos) + datLen;
        if (next > area) break;
        pos = static_cast<std::size_t>(next);
    }
}

// ---- Reading the text ------------------------------------------------------------

void TJamBase::StartText() {
    // Needs a loaded header, because range and kludge lines come from there. An empty text leaves
    // the .jdt untouched.
    LineOpen = false;
    TxtStart = MsgHeader.TxtOffset;
    TxtEnd = TxtStart + static_cast<std::int64_t>(MsgHeader.TxtLen);
    if (MsgHeader.TxtLen > 0) {
        std::int64_t jdtSize = 0;
        std::uint16_t r = TextFile.IsOpen() ? SizeOf(TextFile, jdtSize) : IoFileNotOpen;
        if (r) {
            IoStatus = r;
            TxtEnd = TxtStart;
        } else if (TxtEnd > jdtSize) {
            // Text running past the end of the file: deliver what is there.
            IoStatus = IoReadError;
            // The end must not fall below the start: with text claimed at 5000 in a file of 4000
            // bytes it becomes 5000, which is an empty text.
            TxtEnd = std::max(TxtStart, jdtSize);
        }
    }
    // Negative positions run through KludgeBuf, counted from its end: 40 bytes of kludges start at
    // -40. Once they are used up, TextPos moves on to the real file offset.
    TextPos = KludgeBuf.empty() ? TxtStart : -static_cast<std::int64_t>(KludgeBuf.size());
}

// A negative position means that kludge lines are still to come, so the end is not reached even if
// the message text is empty.
bool TJamBase::EndOfText() const { return TextPos >= 0 && (TextPos < TxtStart || TextPos >= TxtEnd); }

// The text byte at TextPos (the caller moves on), -1 when none.
int TJamBase::NextChar() {
    if (TextPos < TxtStart || TextPos >= TxtEnd) return -1;
    // WinStart below zero marks a window without contents. Otherwise the window is reused, also
    // across messages, as long as TextPos lies inside it.
    if (WinStart < 0 || TextPos < WinStart || TextPos >= WinStart + WinCount) {
        WinStart = std::max<std::int64_t>(0, TextPos - kTextWindowLead);
        std::size_t got = 0;
        std::uint16_t r = ReadAt(TextFile, WinStart, TextBuf.data(), kTextWindow, got);
        WinCount = r ? 0 : static_cast<std::int64_t>(got);
        if (r) IoStatus = r;
        if (TextPos >= WinStart + WinCount) {
            // The file no longer holds the byte: stop here.
            if (!IoStatus) IoStatus = IoReadError;
            WinStart = -1;
            WinCount = 0;
            // Makes EndOfText true, so a caller that loops until the end stops even though the
            // file is shorter than expected.
            TextPos = TxtEnd;
            return -1;
        }
    }
    // The unsigned conversion keeps byte values from 128 up positive, apart from the -1 that means
    // no byte.
    return static_cast<unsigned char>(TextBuf[static_cast<std::size_t>(TextPos - WinStart)]);
}

// Returns the next line, first from the kludges and then from the text. A text line ends at CR or
// is broken after its last blank when it grows beyond max. If it holds no blank it comes back max
// + 1 characters long, so max is not a strict limit.
void TJamBase::NextTextLine(std::string& line, std::uint16_t max) {
    line.clear();
    if (TextPos < 0) {
        // Kludge lines come whole, however long.
        std::size_t start = KludgeBuf.size() + static_cast<std::size_t>(TextPos);
        std::size_t cr = KludgeBuf.find('\r', start);
        std::size_t end = cr == std::string::npos ? KludgeBuf.size() : cr;
        for (std::size_t i = start; i < end; ++i) {
            unsigned char c = static_cast<unsigned char>(KludgeBuf[i]);
            if (c != 10 && c != 0 && c != 141) line += static_cast<char>(c);
        }
        TextPos += static_cast<std::int64_t>((cr == std::string::npos ? end : cr + 1) - start);
        // The last kludge line has been taken, so the position jumps to the first byte of the
        // message text.
        if (TextPos >= 0) TextPos = TxtStart;
        LineOpen = false;
        return;
    }
    // LineOpen tells whether the line before was broken without a CR, which makes this one its
    // continuation. It is set now and cleared only when a CR is met.
    const bool wasOpen = LineOpen;
    LineOpen = true;
    bool skippedBlank = false;
    bool whole = false;  // a kludge line inside the text is not broken either
    std::size_t breakLen = std::string::npos;
    std::int64_t breakPos = 0;
    // The line may grow to max + 1 characters: only the extra one proves that a break is needed. A
    // CR directly after exactly max characters still ends the line in the normal way.
    while (!EndOfText() && (whole || line.size() <= max)) {
        if (NextChar() < 0) break;  // the window now holds TextPos
        // The bytes the window holds from here on are taken without a call each.
        const char* window = TextBuf.data() + (TextPos - WinStart);
        // Bounded by the window and by the end of this message, because the window usually holds
        // bytes of neighbouring texts too.
        const std::int64_t avail = std::min(WinStart + WinCount, TxtEnd) - TextPos;
        for (std::int64_t i = 0; i < avail && (whole || line.size() <= max); ++i) {
            const int c = static_cast<unsigned char>(window[i]);
            if (IsPlainTextByte(c)) {
                // A run of plain characters goes on in one piece, as far as
                // the line may still take characters one by one.
                std::int64_t end = whole ? avail : std::min<std::int64_t>(avail, i + (max + 1 - line.size()));
                // The run stops where the line reaches max + 1 characters: with max 79 and 70
                // characters so far, at most 10 more are taken, just as one by one.
                std::int64_t j = i + 1;
                while (j < end && IsPlainTextByte(static_cast<unsigned char>(window[j]))) ++j;
                line.append(window + i, static_cast<std::size_t>(j - i));
                TextPos += j - i;
                // The loop adds one itself, so the next byte looked at is the one that ended the
                // run.
                i = j - 1;
                continue;
            }
            // Counted before the byte is examined, so a CR is consumed with its line and breakPos
            // points behind the blank.
            ++TextPos;
            if (c == 13) {
                LineOpen = false;
                return;
            }
            if (c == 10 || c == 0 || c == 141) continue;
            if (c == ' ') {
                // One blank at the start of a continuation is left out, so that the blank between
                // two words does not indent the new line. Further blanks are kept.
                if (line.empty() && wasOpen && !skippedBlank) {
                    skippedBlank = true;
                    continue;
                }
                line += ' ';
                // The break lies after the blank, which therefore stays at the end of the line
                // returned.
                breakLen = line.size();
                breakPos = TextPos;
                continue;
            }
            // Byte 1 marks a kludge only at the start of a real line, not in a continuation. From
            // here on the length limit no longer applies.
            if (c == 1 && line.empty() && !wasOpen) whole = true;
            line += static_cast<char>(c);
        }
    }
    // With max 10, "hello big world" is read up to the w, 11 characters. It is cut back to "hello
    // big " and TextPos returns to the w, so the next call gives "world".
    if (!whole && line.size() > max && breakLen != std::string::npos) {
        line.resize(breakLen);
        TextPos = breakPos;
    }
}

std::string TJamBase::GetDateText() const { return DateTimeToDateText(MsgDate, 1); }

std::string TJamBase::GetTimeText() const { return DateTimeToTimeText(MsgDate, 0); }

// ---- Composing ---------------------------------------------------------------------

void TJamBase::StartNewMessage() {
    // Starts a message from blank. It must come before the setters and Add methods, whose results
    // it would wipe out. The mail type and the name of the temporary file are kept from before.
    MsgHeader = RecJamMsgHeader{};
    MsgHeader.MsgIdCrc = kJamNone;
    MsgHeader.ReplyCrc = kJamNone;
    MsgHeader.PasswordCRC = kJamNone;
    SubfieldBuf.clear();
    MsgFrom.clear();
    MsgTo.clear();
    MsgSubject.clear();
    MsgIdText.clear();
    ReplyText.clear();
    KludgeBuf.clear();
    OrigAddr = RecNetAddress{};
    DestAddr = RecNetAddress{};
    MsgDate = NowDateTime();
    LineOpen = false;
    TextPos = 0;
    Pending = 0;
    // While composing, WinStart is the number of bytes already in the temporary file and Pending
    // the number waiting in TextBuf. WinCount 0 forces a reload when text is read again, since
    // TextBuf no longer holds file contents.
    WinStart = 0;
    WinCount = 0;
    Spilled = false;
    SpillError = 0;
    LoadedMsg = -1;
    LoadedHdrOffset = -1;
    if (TempFile.IsOpen()) {
        FsClose(TempFile);
        FsRemoveFile(TempFileName);
    }
}

// The texts are cut to the lengths ReadSubfields uses, so a name or subject reads back as it was
// set. They become subfields only in WriteMessage.
void TJamBase::SetFrom(const std::string& text) { MsgFrom = Cut(text, 65); }
void TJamBase::SetTo(const std::string& text) { MsgTo = Cut(text, 65); }
void TJamBase::SetSubject(const std::string& text) { MsgSubject = Cut(text, 100); }
void TJamBase::SetDate(const DateTime& date) { MsgDate = date; }
void TJamBase::SetOrigAddress(const RecNetAddress& addr) { OrigAddr = addr; }
void TJamBase::SetDestAddress(const RecNetAddress& addr) { DestAddr = addr; }
void TJamBase::SetReplyTo(std::uint32_t n) { MsgHeader.ReplyTo = n; }
void TJamBase::SetReply1st(std::uint32_t n) { MsgHeader.Reply1st = n; }
void TJamBase::SetReplyNext(std::uint32_t n) { MsgHeader.ReplyNext = n; }
void TJamBase::SetMailType(JamMailType type) { MailType = type; }

void TJamBase::SetAttribute(std::uint32_t mask, bool on) {
    if (on)
        MsgHeader.Attribute |= mask;
    else
        MsgHeader.Attribute &= ~mask;
}

// Moves the pending bytes to the temporary file, creating it on first use, so that text of any
// length needs only one buffer. A failure is kept in SpillError, which blocks further text until
// StartNewMessage.
bool TJamBase::SpillPending() {
    if (!Spilled) {
        if (TempFileName.empty() || !RewriteRetry(TempFile, TempFileName, 1, AccessShared)) {
            SpillError = NonZero(static_cast<std::uint16_t>(LastIoError), IoFileNotOpen);
            IoStatus = SpillError;
            return false;
        }
        Spilled = true;
    }
    std::uint16_t r = WriteAt(TempFile, WinStart, TextBuf.data(), static_cast<std::size_t>(Pending));
    if (r) {
        SpillError = r;
        IoStatus = r;
        return false;
    }
    // The next piece goes directly behind this one, and the sum is the length AppendText has to
    // copy.
    WinStart += Pending;
    Pending = 0;
    return true;
}

bool TJamBase::AddChar(char c) {
    // CR ends the line and LF leaves its state alone, so CR LF counts as ended. WriteMessage uses
    // the state to close an unfinished last line.
    if (c == 13)
        LineOpen = false;
    else if (c != 10)
        LineOpen = true;
    if (SpillError) return false;
    // Spilling waits until a further byte needs the room, so a text that exactly fills the buffer
    // needs no temporary file. kJamTextPending must not exceed the size of TextBuf.
    if (Pending >= static_cast<std::int64_t>(kJamTextPending) && !SpillPending()) return false;
    TextBuf[static_cast<std::size_t>(Pending++)] = c;
    // TextPos counts all bytes added, spilled or pending, and becomes TxtLen in WriteMessage.
    ++TextPos;
    return true;
}

void TJamBase::AddText(const std::string& text) {
    // AddChar for every byte, in runs as large as the pending buffer takes:
    // the line state is that of the last byte that is not LF.
    for (auto it = text.rbegin(); it != text.rend(); ++it)
        if (*it != 10) {
            // For text ending in CR LF the search passes over the LF, finds the CR and leaves the
            // line closed. Text of nothing but LF, or none, changes nothing.
            LineOpen = *it != 13;
            break;
        }
    const char* p = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        if (SpillError) return;
        if (Pending >= static_cast<std::int64_t>(kJamTextPending) && !SpillPending()) return;
        const std::size_t n = std::min(left, static_cast<std::size_t>(kJamTextPending - Pending));
        std::memcpy(TextBuf.data() + Pending, p, n);
        Pending += static_cast<std::int64_t>(n);
        TextPos += static_cast<std::int64_t>(n);
        p += n;
        left -= n;
    }
}

void TJamBase::AddTextLine(const std::string& text) {
    AddText(text);
    AddChar(13);
}

// A value that does not fit is left out without any error. With 3900 bytes in use, a value of 91
// bytes is taken and one of 92 is not.
void TJamBase::AddSubfield(std::uint16_t id, const std::string& value) {
    if (MsgHeader.SubfieldLen + value.size() > kSubfieldAddLimit) return;
    RecJamSubfield sf{id, 0, static_cast<std::uint32_t>(value.size())};
    SubfieldBuf.append(reinterpret_cast<const char*>(&sf), sizeof sf);
    SubfieldBuf += value;
    // Header and buffer must agree on the length, because WriteMessage writes them one after the
    // other as a single block.
    MsgHeader.SubfieldLen = static_cast<std::uint32_t>(SubfieldBuf.size());
}

// Turns one control line, with or without its leading byte 1, into a subfield of the matching
// kind. The keyword is dropped, since ReadSubfields puts it back as a prefix. Apart from Via,
// keywords must be in upper case.
void TJamBase::AddControlLine(const std::string& line) {
    std::string s = (!line.empty() && line[0] == '\x01') ? line.substr(1) : line;
    if (UpperStr(s.substr(0, 3)) == "VIA") {
        AddSubfield(JamSubfieldId::Trace, Cut(TrimBlanks(DropColon(From(s, 3))), 40));
    } else if (StartsWith(s, "PID")) {
        AddSubfield(JamSubfieldId::Pid, Cut(TrimBlanks(DropColon(From(s, 3))), 40));
    } else if (StartsWith(s, "MSGID")) {
        std::string v = Cut(TrimLeftBlanks(DropColon(From(s, 5))), 100);
        AddSubfield(JamSubfieldId::MsgId, v);
        // The stored value may keep trailing blanks, but the checksum leaves them out, as the one
        // for REPLY does, so a reply and its original give the same number.
        MsgHeader.MsgIdCrc = JamCrc(TrimRightBlanks(v));
    } else if (StartsWith(s, "REPLY:")) {
        std::string v = TrimBlanks(s.size() > 6 ? s.substr(6, 107) : std::string());
        AddSubfield(JamSubfieldId::ReplyId, v);
        MsgHeader.ReplyCrc = JamCrc(v);
    } else if (StartsWith(s, "PATH")) {
        AddSubfield(JamSubfieldId::Path2D, TrimBlanks(DropColon(From(s, 4))));
    } else if (StartsWith(s, "FLAGS")) {
        AddSubfield(JamSubfieldId::Flags, Cut(TrimBlanks(DropColon(From(s, 7))), 100));
    } else if (StartsWith(s, "SEEN-BY")) {
        AddSubfield(JamSubfieldId::SeenBy2D, Cut(TrimBlanks(DropColon(From(s, 9))), 100));
    } else if (StartsWith(s, "TZUTC")) {
        AddSubfield(JamSubfieldId::TzUtcInfo, Cut(TrimBlanks(DropColon(From(s, 7))), 100));
    } else {
        // Unknown lines keep their keyword, because nothing else would record what they were.
        AddSubfield(JamSubfieldId::FtsKludge, TrimBlanks(s));
    }
}

// ---- Writing -------------------------------------------------------------------------

bool TJamBase::BeginUpdate() {
    // Update brackets may be nested, and only the outermost one reads the base header. Reading it
    // afresh picks up counters changed by others, which EndUpdate would otherwise overwrite with
    // old values.
    if (UpdateDepth == 0) {
        RecJamBaseHeader h{};
        std::size_t got = 0;
        std::uint16_t r = HeaderFile.IsOpen() ? ReadAt(HeaderFile, 0, &h, sizeof h, got) : IoFileNotOpen;
        UpdateFailed = r != 0 || got < sizeof h;
        if (!UpdateFailed) BaseHeader = h;
    }
    // The depth rises even when the read failed, so each BeginUpdate needs its EndUpdate, also on
    // the error path.
    ++UpdateDepth;
    return !UpdateFailed;
}

// Only the call that closes the outermost bracket writes the base header. Changes to BaseHeader
// made inside the bracket reach the disk here and not before.
bool TJamBase::EndUpdate() {
    if (UpdateDepth > 0) --UpdateDepth;
    if (UpdateDepth > 0) return !UpdateFailed;
    if (UpdateFailed) {
        // The header was not read fresh: writing the old copy back would
        // undo what others wrote.
        UpdateFailed = false;
        return false;
    }
    std::uint16_t r = WriteAt(HeaderFile, 0, &BaseHeader, sizeof BaseHeader);
    if (r) IoStatus = r;
    return r == 0;
}

// Puts the composed text into the .jdt at the given offset. Text that never spilled is written
// straight from TextBuf; otherwise the temporary file is copied in pieces.
std::uint16_t TJamBase::AppendText(std::int64_t at) {
    std::uint16_t r = 0;
    if (Spilled) {
        // The rest must go out first: the copy below reuses TextBuf, and only then is WinStart the
        // full length.
        if (Pending > 0 && !SpillPending()) return SpillError;
        std::int64_t copied = 0;
        while (r == 0 && copied < WinStart) {
            // A text of 70000 bytes is copied as 32001, 32001 and 5998.
            std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(WinStart - copied, kTextWindow));
            std::size_t got = 0;
            r = ReadAt(TempFile, copied, TextBuf.data(), want, got);
            if (r == 0 && got < want) r = IoReadError;
            if (r == 0) r = WriteAt(TextFile, at + copied, TextBuf.data(), want);
            copied += static_cast<std::int64_t>(want);
        }
    } else if (Pending > 0) {
        r = WriteAt(TextFile, at, TextBuf.data(), static_cast<std::size_t>(Pending));
    }
    return r;
}

void TJamBase::DropTempFile() {
    if (TempFile.IsOpen()) {
        FsClose(TempFile);
        FsRemoveFile(TempFileName);
    }
    Spilled = false;
}

// Appends the composed message in the order text, header, index, and cuts the files back to their
// old sizes if a step fails. The temporary file is gone afterwards either way. A dateProcessed of
// -1 means the current time.
std::uint16_t TJamBase::WriteMessage(std::int64_t dateProcessed) {
    if (!IsOpen()) {
        DropTempFile();
        IoStatus = IoFileNotOpen;
        return IoFileNotOpen;
    }
    if (LineOpen) {
        // Done before SpillError is looked at, because adding these two bytes may itself spill and
        // fail.
        AddChar(13);
        AddChar(10);
    }
    // Text that had nowhere to go: refuse the message rather than store it cut.
    if (SpillError) {
        DropTempFile();
        IoStatus = SpillError;
        return SpillError;
    }
    std::memcpy(MsgHeader.Signature, kSignature, 4);
    switch (MailType) {
        case JamMailType::Local: MsgHeader.Attribute |= JamAttr::TypeLocal; break;
        case JamMailType::Echo: MsgHeader.Attribute |= JamAttr::TypeEcho; break;
        case JamMailType::Net: MsgHeader.Attribute |= JamAttr::TypeNet; break;
    }
    MsgHeader.Revision = 1;
    MsgHeader.DateWritten = DateTimeToUnix(MsgDate);
    MsgHeader.DateProcessed = dateProcessed == -1 ? NowUnix() : static_cast<std::uint32_t>(dateProcessed);

    if (!BeginUpdate()) {
        // Needed although the bracket failed to open: it brings the depth back to zero and clears
        // the failure mark.
        EndUpdate();
        DropTempFile();
        IoStatus = IoAccessDenied;
        return IoAccessDenied;
    }
    std::int64_t jdtSize = 0, jhrSize = 0, jdxSize = 0;
    std::uint16_t r = SizeOf(TextFile, jdtSize);
    if (r == 0) r = SizeOf(HeaderFile, jhrSize);
    if (r == 0) r = SizeOf(IndexFile, jdxSize);
    std::int64_t records = jdxSize / static_cast<std::int64_t>(sizeof(RecJamIndex));
    // The number follows from the place in the index: with base 1 and 10 records the new message
    // is 11.
    std::int64_t number = static_cast<std::int64_t>(BaseHeader.BaseMsgNum) + records;
    // The name, subject and address entries added below are taken off again on failure, by cutting
    // back to this length.
    const std::size_t oldSubfields = SubfieldBuf.size();
    // Offsets and the number must fit their 32-bit fields.
    if (r == 0 && (jhrSize < static_cast<std::int64_t>(kJamBaseHeaderSize))) r = IoReadError;
    if (r == 0 && (jdtSize + TextPos > kMax32 || jhrSize > kMax32 || number > kMax32)) r = IoWriteError;
    // Only text this call appended is ever cut away again: before that the
    // sizes may be unknown (0) or the .jdt may have grown by others' texts.
    bool textAppended = false;
    if (r == 0) {
        MsgHeader.TxtOffset = static_cast<std::uint32_t>(jdtSize);
        MsgHeader.TxtLen = static_cast<std::uint32_t>(TextPos);
        MsgHeader.MessageNumber = static_cast<std::uint32_t>(number);
        // Set before the append, because a write that fails midway may already have lengthened the
        // file.
        textAppended = true;
        r = AppendText(jdtSize);
    }
    DropTempFile();
    if (r == 0) {
        // These entries follow those from AddControlLine and share the same limit, so they are
        // left out if the control lines have filled the area.
        if (!MsgTo.empty()) AddSubfield(JamSubfieldId::ReceiverName, MsgTo);
        if (!MsgFrom.empty()) AddSubfield(JamSubfieldId::SenderName, MsgFrom);
        if (!MsgSubject.empty())
            AddSubfield((MsgHeader.Attribute & JamAttr::FileRequest) ? JamSubfieldId::EnclosedFreq : JamSubfieldId::Subject,
                        MsgSubject);
        if (!IsZeroAddress(DestAddr)) AddSubfield(JamSubfieldId::DAddress, AddrToStr(DestAddr, true));
        if (!IsZeroAddress(OrigAddr)) AddSubfield(JamSubfieldId::OAddress, AddrToStr(OrigAddr, true));
        // Copied only now, because each AddSubfield call above changes SubfieldLen in the header.
        std::string header(reinterpret_cast<const char*>(&MsgHeader), sizeof MsgHeader);
        header += SubfieldBuf;
        r = WriteAt(HeaderFile, jhrSize, header.data(), header.size());
        if (r) {
            FsTruncate(HeaderFile, jhrSize);
        } else {
            // The index record last: it never points past the last header.
            RecJamIndex idx{JamCrc(MsgTo), static_cast<std::uint32_t>(jhrSize)};
            // Placed by whole records and not by file size, so an incomplete record at the end is
            // overwritten and the new one stays aligned.
            r = WriteAt(IndexFile, records * static_cast<std::int64_t>(sizeof idx), &idx, sizeof idx);
            if (r) {
                FsTruncate(IndexFile, jdxSize);
                FsTruncate(HeaderFile, jhrSize);
            }
        }
        if (r) FsTruncate(TextFile, jdtSize);
    } else if (textAppended) {
        FsTruncate(TextFile, jdtSize);
    }
    if (r) {
        SubfieldBuf.resize(oldSubfields);
        MsgHeader.SubfieldLen = static_cast<std::uint32_t>(oldSubfields);
    } else {
        ++BaseHeader.ActiveMsgs;
        ++BaseHeader.ModCounter;
        // The first message written while no position is set becomes the current one. It is not
        // loaded by that; ReadHeader is still needed.
        if (CurrentMsg == 0) CurrentMsg = number;
    }
    if (!EndUpdate() && r == 0) r = NonZero(IoStatus, IoWriteError);
    IoStatus = r;
    LastIoError = r;
    return r;
}

bool TJamBase::HeaderIsFor(const RecJamMsgHeader& h, std::int64_t number) {
    return std::memcmp(h.Signature, kSignature, 4) == 0 && static_cast<std::int64_t>(h.MessageNumber) == number;
}

// Inside an update bracket: the current message's index record and header
// as they are on disk now, not as the index window saw them. 0 only when
// the record is live, still names the header that was loaded, and a whole
// header with the signature and this message's number lies there.
std::uint16_t TJamBase::ReadFreshRecord(RecJamIndex& rec) {
    // BeginUpdate may just have refreshed BaseMsgNum, so the position is worked out anew and not
    // taken from an earlier step.
    std::int64_t pos = CurrentMsg - static_cast<std::int64_t>(BaseHeader.BaseMsgNum);
    if (pos < 0) return IoReadError;
    std::size_t got = 0;
    std::uint16_t r = ReadAt(IndexFile, pos * static_cast<std::int64_t>(sizeof rec), &rec, sizeof rec, got);
    if (r) return r;
    if (got < sizeof rec) return IoReadError;
    // The window follows the disk, so a walk after this sees the same.
    if (pos >= IndexFirst && pos < IndexFirst + IndexCount) IndexWindow[static_cast<std::size_t>(pos - IndexFirst)] = rec;
    // A live record with another offset means the header has moved since it was loaded. Writing at
    // the old place could then hit a different message.
    if (!JamIndexLive(rec) || static_cast<std::int64_t>(rec.HdrOffset) != LoadedHdrOffset) return IoReadError;
    RecJamMsgHeader onDisk{};
    r = ReadAt(HeaderFile, LoadedHdrOffset, &onDisk, sizeof onDisk, got);
    if (r) return r;
    if (got < sizeof onDisk || !HeaderIsFor(onDisk, CurrentMsg)) return IoReadError;
    return 0;
}

// Writes the fixed header of the loaded message back in place. Subfields are not written, so
// changed names, subject or addresses do not reach the disk this way, whereas attributes and reply
// links do.
bool TJamBase::RewriteHeader() {
    // Moving to another message after loading makes the two numbers differ; ReadHeader must then
    // be called again.
    if (!IsOpen() || LoadedMsg < 0 || LoadedMsg != CurrentMsg) {
        IoStatus = IoInvalidParameter;
        return false;
    }
    if (!BeginUpdate()) {
        EndUpdate();
        IoStatus = IoAccessDenied;
        return false;
    }
    RecJamIndex rec{};
    // The header goes back only over the message it was read from.
    std::uint16_t r = ReadFreshRecord(rec);
    if (r == 0) r = WriteAt(HeaderFile, LoadedHdrOffset, &MsgHeader, sizeof MsgHeader);
    bool ended = EndUpdate();
    if (r == 0 && !ended) r = NonZero(IoStatus, IoWriteError);
    IoStatus = r;
    return r == 0;
}

// Marks the header as deleted, blanks the index record and then lowers the message count. Header
// and text bytes stay in their files, and the other messages keep their numbers because the index
// record keeps its place.
bool TJamBase::DeleteMessage() {
    if (!IsOpen() || LoadedMsg < 0 || LoadedMsg != CurrentMsg) {
        IoStatus = IoInvalidParameter;
        return false;
    }
    // Already marked in the loaded header: this counts as success, and the counters are not
    // lowered a second time.
    if (IsDeleted()) return true;
    if (!BeginUpdate()) {
        EndUpdate();
        IoStatus = IoAccessDenied;
        return false;
    }
    // Deleted by another program meanwhile, or the record now names other
    // bytes: nothing is written and nothing is counted.
    RecJamIndex rec{};
    std::uint16_t r = ReadFreshRecord(rec);
    const std::int64_t indexAt =
        (CurrentMsg - static_cast<std::int64_t>(BaseHeader.BaseMsgNum)) * static_cast<std::int64_t>(sizeof rec);
    bool headerWritten = false, indexWritten = false;
    if (r == 0) {
        SetAttribute(JamAttr::Deleted, true);
        // The header comes before the index, and each flag records a finished write, so that the
        // failure branch knows what to put back.
        r = WriteAt(HeaderFile, LoadedHdrOffset, &MsgHeader, sizeof MsgHeader);
        headerWritten = r == 0;
    }
    if (r == 0) {
        RecJamIndex gone{kJamNone, kJamNone};
        r = WriteAt(IndexFile, indexAt, &gone, sizeof gone);
        indexWritten = r == 0;
    }
    if (r == 0) {
        // The count is unsigned, so lowering it from 0 would wrap to a huge number.
        if (BaseHeader.ActiveMsgs > 0) --BaseHeader.ActiveMsgs;
        ++BaseHeader.ModCounter;
    }
    bool ended = EndUpdate();
    if (r == 0 && !ended) r = NonZero(IoStatus, IoWriteError);
    if (r != 0) {
        // Half a delete is undone where it can be: a message whose index
        // record stays live must not carry the Deleted bit, and one whose
        // count was not lowered must keep its record.
        if (indexWritten) WriteAt(IndexFile, indexAt, &rec, sizeof rec);
        SetAttribute(JamAttr::Deleted, false);
        if (headerWritten) WriteAt(HeaderFile, LoadedHdrOffset, &MsgHeader, sizeof MsgHeader);
        if (!ended && indexWritten) {
            // The counters were lowered in memory only.
            ++BaseHeader.ActiveMsgs;
            --BaseHeader.ModCounter;
        }
    } else {
        // The window follows the disk, so a walk that goes on from here skips the deleted message
        // without a reload.
        std::int64_t pos = indexAt / static_cast<std::int64_t>(sizeof rec);
        if (pos >= IndexFirst && pos < IndexFirst + IndexCount)
            IndexWindow[static_cast<std::size_t>(pos - IndexFirst)] = RecJamIndex{kJamNone, kJamNone};
    }
    IoStatus = r;
    LastIoError = r;
    return r == 0;
}

// ---- Lastread -------------------------------------------------------------------------

std::int64_t TJamBase::FindLastReadIn(FileHandle& f, std::uint32_t userId, RecJamLastRead* found) {
    // Searches the file in blocks and returns the record number, kLastReadNone or kLastReadError.
    // User 7 in record 300 is found in the second block as 256 + 44.
    std::vector<RecJamLastRead> block(kLastReadBlock);
    std::int64_t recNo = 0;
    for (;;) {
        std::size_t got = 0;
        std::uint16_t r = ReadAt(f, recNo * static_cast<std::int64_t>(sizeof(RecJamLastRead)), block.data(),
                                 block.size() * sizeof(RecJamLastRead), got);
        if (r) {
            IoStatus = r;
            return kLastReadError;
        }
        std::size_t n = got / sizeof(RecJamLastRead);
        for (std::size_t i = 0; i < n; ++i) {
            if (block[i].UserID == userId) {
                if (found) *found = block[i];
                return recNo + static_cast<std::int64_t>(i);
            }
        }
        // A block that is not full means the end of the file. When the records exactly fill a
        // block, the next read brings none and ends the search.
        if (n < block.size()) return kLastReadNone;
        recNo += static_cast<std::int64_t>(n);
    }
}

// Works without Open, since the .jlr is opened for this call alone. A missing file only means that
// nobody has a mark yet, so it is no error.
std::int64_t TJamBase::FindLastRead(std::uint32_t userId) {
    IoStatus = 0;
    if (!StemResolved) ResolveStem();
    FileHandle f;
    if (!ResetRetry(f, FileName("jlr"), 1, AccessShared)) {
        std::uint16_t e = static_cast<std::uint16_t>(LastIoError);
        if (e == IoFileNotFound) return kLastReadNone;
        IoStatus = NonZero(e, IoFileNotOpen);
        return kLastReadError;
    }
    std::int64_t n = FindLastReadIn(f, userId, nullptr);
    FsClose(f);
    return n;
}

// Returns the highest message read, or 0 both for an unknown user and after an error. IoStatus
// tells the two apart.
std::uint32_t TJamBase::GetLastRead(std::uint32_t userId) {
    IoStatus = 0;
    if (!StemResolved) ResolveStem();
    FileHandle f;
    if (!ResetRetry(f, FileName("jlr"), 1, AccessShared)) {
        std::uint16_t e = static_cast<std::uint16_t>(LastIoError);
        if (e != IoFileNotFound) IoStatus = NonZero(e, IoFileNotOpen);
        return 0;
    }
    RecJamLastRead rec{};
    std::int64_t n = FindLastReadIn(f, userId, &rec);
    FsClose(f);
    return n >= 0 ? rec.HighReadMsg : 0;
}

// Stores the mark, creating the file and the user's record if needed. The user name matters only
// for a new record; an existing one keeps its stored checksum.
bool TJamBase::SetLastRead(std::uint32_t userId, const std::string& userName, std::uint32_t number) {
    IoStatus = 0;
    if (!StemResolved) ResolveStem();
    FileHandle f;
    if (!OpenOrCreateRetry(f, FileName("jlr"), 1, AccessShared)) {
        IoStatus = NonZero(static_cast<std::uint16_t>(LastIoError), IoFileNotOpen);
        return false;
    }
    RecJamLastRead rec{};
    std::int64_t n = FindLastReadIn(f, userId, &rec);
    std::uint16_t r = 0;
    if (n == kLastReadError) {
        r = IoStatus;
    } else {
        std::int64_t at = n;
        if (n == kLastReadNone) {
            std::int64_t size = 0;
            r = SizeOf(f, size);
            // A new record goes behind the last whole one; an incomplete rest at the end of the
            // file is overwritten.
            at = size / static_cast<std::int64_t>(sizeof rec);
            rec = RecJamLastRead{JamCrc(userName), userId, 0, 0};
        }
        // Both marks take the given number, so the high mark can also go down.
        rec.LastReadMsg = number;
        rec.HighReadMsg = number;
        if (r == 0) r = WriteAt(f, at * static_cast<std::int64_t>(sizeof rec), &rec, sizeof rec);
    }
    // The file is closed on the error path too, and a failed close turns an otherwise good write
    // into a failure.
    std::uint16_t c = FsClose(f);
    if (r == 0) r = c;
    IoStatus = r;
    return r == 0;
}
