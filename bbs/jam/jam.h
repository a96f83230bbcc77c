#pragma once
// JAM message bases: the records of the four files (.jhr headers, .jdt
// texts, .jdx index, .jlr lastread pointers) and TJamBase, the object that
// opens a base, walks its live messages, loads headers with their
// subfields, reads texts as lines (kludge lines first), writes new
// messages, rewrites and deletes headers and keeps users' lastread records.
//
// Nothing is locked: all files are shared (access mode 66) with the BBS and
// other JAM software. Values read from the files are never trusted: a
// corrupt base gives an error in IoStatus, never a crash or an endless walk.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "bbs/data/records.h"
#include "lib/platform/fs.h"
#include "lib/time/datetime.h"

#pragma pack(push, 1)

// First 1024 bytes of the .jhr file.
struct RecJamBaseHeader {
    char Signature[4];           // 'J' 'A' 'M' 0
    std::uint32_t DateCreated;   // UnixTime
    std::uint32_t ModCounter;    // + 1 per message written or deleted
    std::uint32_t ActiveMsgs;    // messages not deleted
    std::uint32_t PasswordCRC;   // $FFFFFFFF: none
    std::uint32_t BaseMsgNum;    // number of the message of .jdx record 0
    std::uint8_t Reserved[1000];
};
static_assert(sizeof(RecJamBaseHeader) == 1024);
static_assert(offsetof(RecJamBaseHeader, ActiveMsgs) == 12);
static_assert(offsetof(RecJamBaseHeader, BaseMsgNum) == 20);
static_assert(offsetof(RecJamBaseHeader, Reserved) == 24);

// Fixed part of a message header; SubfieldLen bytes of subfields follow.
struct RecJamMsgHeader {
    char Signature[4];            // 'J' 'A' 'M' 0
    std::uint16_t Revision;       // 1
    std::uint16_t ReservedWord;
    std::uint32_t SubfieldLen;
    std::uint32_t TimesRead;
    std::uint32_t MsgIdCrc;       // $FFFFFFFF: no MSGID
    std::uint32_t ReplyCrc;       // $FFFFFFFF: no REPLY
    std::uint32_t ReplyTo;
    std::uint32_t Reply1st;
    std::uint32_t ReplyNext;
    std::uint32_t DateWritten;    // UnixTime
    std::uint32_t DateReceived;
    std::uint32_t DateProcessed;
    std::uint32_t MessageNumber;
    std::uint32_t Attribute;      // JamAttr bits
    std::uint32_t Attribute2;
    std::uint32_t TxtOffset;      // in the .jdt file
    std::uint32_t TxtLen;
    std::uint32_t PasswordCRC;
    std::uint32_t Cost;
};
static_assert(sizeof(RecJamMsgHeader) == 76);
static_assert(offsetof(RecJamMsgHeader, SubfieldLen) == 8);
static_assert(offsetof(RecJamMsgHeader, ReplyTo) == 24);
static_assert(offsetof(RecJamMsgHeader, MessageNumber) == 48);
static_assert(offsetof(RecJamMsgHeader, TxtOffset) == 60);
static_assert(offsetof(RecJamMsgHeader, Cost) == 72);

// Head of one subfield; DatLen data bytes follow (no length byte, no NUL).
struct RecJamSubfield {
    std::uint16_t LoID;    // JamSubfieldId
    std::uint16_t HiID;    // 0
    std::uint32_t DatLen;
};
static_assert(sizeof(RecJamSubfield) == 8);

// One .jdx record; record n belongs to message BaseMsgNum + n.
struct RecJamIndex {
    std::uint32_t UserCRC;    // CRC of the lower-cased recipient
    std::uint32_t HdrOffset;  // in the .jhr file; $FFFFFFFF: deleted
};
static_assert(sizeof(RecJamIndex) == 8);

// One .jlr record per user.
struct RecJamLastRead {
    std::uint32_t UserCRC;
    std::uint32_t UserID;       // RecUser.Index
    std::uint32_t LastReadMsg;
    std::uint32_t HighReadMsg;
};
static_assert(sizeof(RecJamLastRead) == 16);
static_assert(offsetof(RecJamLastRead, HighReadMsg) == 12);

#pragma pack(pop)

// Bits of RecJamMsgHeader.Attribute.
struct JamAttr {
    static constexpr std::uint32_t Local = 0x00000001;
    static constexpr std::uint32_t Private = 0x00000004;
    static constexpr std::uint32_t Read = 0x00000008;
    static constexpr std::uint32_t Sent = 0x00000010;
    static constexpr std::uint32_t KillSent = 0x00000020;
    static constexpr std::uint32_t Hold = 0x00000080;
    static constexpr std::uint32_t Crash = 0x00000100;
    static constexpr std::uint32_t Direct = 0x00000400;
    static constexpr std::uint32_t FileRequest = 0x00001000;
    static constexpr std::uint32_t TypeLocal = 0x00800000;
    static constexpr std::uint32_t TypeEcho = 0x01000000;
    static constexpr std::uint32_t TypeNet = 0x02000000;
    static constexpr std::uint32_t Deleted = 0x80000000;
};

// RecJamSubfield.LoID values.
struct JamSubfieldId {
    static constexpr std::uint16_t OAddress = 0;
    static constexpr std::uint16_t DAddress = 1;
    static constexpr std::uint16_t SenderName = 2;
    static constexpr std::uint16_t ReceiverName = 3;
    static constexpr std::uint16_t MsgId = 4;
    static constexpr std::uint16_t ReplyId = 5;
    static constexpr std::uint16_t Subject = 6;
    static constexpr std::uint16_t Pid = 7;
    static constexpr std::uint16_t Trace = 8;
    static constexpr std::uint16_t EnclosedFreq = 11;
    static constexpr std::uint16_t FtsKludge = 2000;
    static constexpr std::uint16_t SeenBy2D = 2001;
    static constexpr std::uint16_t Path2D = 2002;
    static constexpr std::uint16_t Flags = 2003;
    static constexpr std::uint16_t TzUtcInfo = 2004;
};

// Kind of message being written; selects TypeLocal, TypeEcho or TypeNet.
enum class JamMailType : std::uint8_t { Local = 0, Echo = 1, Net = 2 };

inline constexpr std::uint32_t kJamBaseHeaderSize = 1024;
inline constexpr std::uint32_t kJamMsgHeaderSize = 76;
inline constexpr std::uint32_t kJamNone = 0xFFFFFFFFu;
// Subfields written per message; a subfield that would not fit is dropped.
inline constexpr std::uint32_t kJamMaxSubfieldWrite = 4000;
// Pending text kept in memory while writing; more goes to the temp file.
inline constexpr std::uint32_t kJamTextPending = 32000;
// Largest subfield area read; beyond it a header counts as corrupt.
inline constexpr std::uint32_t kJamMaxSubfieldRead = 1u << 20;
// Index records per window.
inline constexpr std::int32_t kJamIndexWindow = 500;

// A .jdx record names a message unless its header offset is $FFFFFFFF (a
// message to an empty name has UserCRC $FFFFFFFF and is still live).
inline bool JamIndexLive(const RecJamIndex& rec) { return rec.HdrOffset != kJamNone; }

// CRC of a name or kludge value as JAM stores it: CRC-32 of the
// lower-cased text, no final inversion ($FFFFFFFF for an empty text).
std::uint32_t JamCrc(std::string_view text);

// Result of TJamBase::FindLastRead.
inline constexpr std::int64_t kLastReadNone = -1;
inline constexpr std::int64_t kLastReadError = -2;

class TJamBase {
public:
    TJamBase();
    // Closes the files when still open.
    ~TJamBase();
    TJamBase(const TJamBase&) = delete;
    TJamBase& operator=(const TJamBase&) = delete;

    // ---- Set-up ------------------------------------------------------------
    // Path of the base without extension, kept whole (a cut path would name
    // another base).
    void SetBasePath(const std::string& path);
    const std::string& GetBasePath() const { return BasePath; }
    // File that takes message text beyond 32000 bytes while writing.
    void SetTempFile(const std::string& fileName);
    // Opens .jhr (reading the base header), .jdt and .jdx, shared. 0 or the
    // I/O result of the first failure; a .jhr shorter than 1024 bytes is 100.
    std::uint16_t Open();
    // Writes a new base header at offset 0 of the .jhr (created when
    // missing, later bytes kept) and creates missing .jlr, .jdt and .jdx
    // files empty. Existing files are found regardless of case.
    bool CreateBase();
    void Close();
    bool IsOpen() const;

    // ---- Counts and navigation -----------------------------------------------
    // BaseMsgNum + number of whole .jdx records - 1 (0 when that is below 0).
    std::uint32_t HighMessage();
    std::uint32_t ActiveMessages() const { return BaseHeader.ActiveMsgs; }
    const RecJamBaseHeader& GetBaseHeader() const { return BaseHeader; }
    // The first live message numbered n or higher becomes current.
    void SeekMessage(std::uint32_t n);
    void NextLiveMessage();
    void PrevLiveMessage();
    // BaseMsgNum <= current <= HighMessage.
    bool MessageFound();
    // Number of the current message (may lie outside the base).
    std::int64_t CurrentMessage() const { return CurrentMsg; }

    // ---- Loading and reading -----------------------------------------------
    void ReadHeader();
    // The fixed part and the whole subfield area of the current message; a
    // header that cannot be read whole leaves the fields cleared and
    // IoStatus set (100 for a short or corrupt header).
    void ReadFixedHeader();
    void ReadSubfields();
    // Reading starts with the kludge lines, then the text.
    void StartText();
    // Next line: a kludge line comes whole; a text line is broken after at
    // most max + 1 characters, at its last blank when it has one.
    void NextTextLine(std::string& line, std::uint16_t max);
    bool EndOfText() const;

    // ---- The loaded message ------------------------------------------------
    const std::string& GetFrom() const { return MsgFrom; }
    const std::string& GetTo() const { return MsgTo; }
    const std::string& GetSubject() const { return MsgSubject; }
    DateTime GetDate() const { return MsgDate; }
    // MM/DD/YY.
    std::string GetDateText() const;
    // HH:II.
    std::string GetTimeText() const;
    std::uint32_t GetMessageNumber() const { return Header().MessageNumber; }
    std::uint32_t GetReplyTo() const { return Header().ReplyTo; }
    std::uint32_t GetReply1st() const { return Header().Reply1st; }
    std::uint32_t GetReplyNext() const { return Header().ReplyNext; }
    RecNetAddress GetOrigAddress() const { return OrigAddr; }
    RecNetAddress GetDestAddress() const { return DestAddr; }
    const std::string& GetMsgIdText() const { return MsgIdText; }
    const std::string& GetReplyText() const { return ReplyText; }
    // UserCRC of the loaded message's index record ($FFFFFFFF when none).
    std::uint32_t GetMsgUserCrc() const { return MsgUserCrc; }
    // The fixed header of the loaded (or just written) message.
    const RecJamMsgHeader& Header() const { return MsgHeader; }
    // Subfield area of the loaded (or composed) message.
    const std::string& Subfields() const { return SubfieldBuf; }
    bool IsLocal() const { return HasAttr(JamAttr::Local); }
    bool IsPrivate() const { return HasAttr(JamAttr::Private); }
    bool IsRead() const { return HasAttr(JamAttr::Read); }
    bool IsSent() const { return HasAttr(JamAttr::Sent); }
    bool IsKillSent() const { return HasAttr(JamAttr::KillSent); }
    bool IsCrash() const { return HasAttr(JamAttr::Crash); }
    bool IsFileRequest() const { return HasAttr(JamAttr::FileRequest); }
    bool IsDeleted() const { return HasAttr(JamAttr::Deleted); }

    // ---- Composing -----------------------------------------------------------
    void StartNewMessage();
    void SetFrom(const std::string& text);      // cut to 65
    void SetTo(const std::string& text);        // cut to 65
    void SetSubject(const std::string& text);   // cut to 100
    void SetDate(const DateTime& date);
    void SetOrigAddress(const RecNetAddress& addr);
    void SetDestAddress(const RecNetAddress& addr);
    void SetReplyTo(std::uint32_t n);
    void SetReply1st(std::uint32_t n);
    void SetReplyNext(std::uint32_t n);
    void SetMailType(JamMailType type);
    void SetAttribute(std::uint32_t mask, bool on);
    void SetLocal(bool on) { SetAttribute(JamAttr::Local, on); }
    void SetPrivate(bool on) { SetAttribute(JamAttr::Private, on); }
    void SetRead(bool on) { SetAttribute(JamAttr::Read, on); }
    void SetSent(bool on) { SetAttribute(JamAttr::Sent, on); }
    void SetKillSent(bool on) { SetAttribute(JamAttr::KillSent, on); }
    void SetHold(bool on) { SetAttribute(JamAttr::Hold, on); }
    void SetCrash(bool on) { SetAttribute(JamAttr::Crash, on); }
    void SetDirect(bool on) { SetAttribute(JamAttr::Direct, on); }
    // The text's bytes, then CR.
    void AddTextLine(const std::string& text);
    // The text's bytes as they are.
    void AddText(const std::string& text);
    // One kludge line (leading character 1 optional) as one subfield.
    void AddControlLine(const std::string& line);

    // ---- Writing and changing ------------------------------------------------
    // Appends the composed message: text, then header, then index record.
    // dateProcessed -1 is now. 0, or the I/O result of the failure (5 when
    // the base header cannot be re-read); on failure the files are cut back
    // to their old ends and the counters are unchanged.
    std::uint16_t WriteMessage(std::int64_t dateProcessed = -1);
    // Writes the 76 fixed bytes of the loaded header back over the current
    // message's header. The index record and the header are read afresh
    // inside the update bracket: only while the record is live, names the
    // header that was loaded, and a whole header with the signature and the
    // message's number lies there is anything written. True when written.
    bool RewriteHeader();
    // Marks the current (loaded) message deleted: header, its one index
    // record and the counters, after the same fresh check as RewriteHeader;
    // ActiveMsgs goes down only for a record that was live. A failed write
    // is undone where it can be (the Deleted bit written back off when the
    // index write fails) and false is returned with IoStatus set. A message
    // loaded as deleted changes nothing (true).
    bool DeleteMessage();

    // ---- Lastread --------------------------------------------------------------
    // Record number of the user's first record, kLastReadNone, or
    // kLastReadError (IoStatus holds the I/O result).
    std::int64_t FindLastRead(std::uint32_t userId);
    // HighReadMsg of the user's record; 0 when none or the file is missing.
    std::uint32_t GetLastRead(std::uint32_t userId);
    // Rewrites the user's record in place, or appends a new one; nothing is
    // appended after a read error. True when written.
    bool SetLastRead(std::uint32_t userId, const std::string& userName, std::uint32_t number);

    // I/O result of the last file operation that records one; 0 none.
    std::uint16_t IoStatus = 0;

private:
    bool HasAttr(std::uint32_t bit) const { return (Header().Attribute & bit) != 0; }
    std::string FileName(const char* ext) const;
    void ResolveStem();
    std::int64_t IndexRecords();
    std::int64_t High64();
    bool WithinIndex(std::int64_t n);
    std::uint16_t SizeReaching(FileHandle& h, std::int64_t& known, std::int64_t want, std::int64_t& size);
    void ForgetSizes();
    std::uint16_t LocateIndex(bool backward);
    bool CurrentIndex(RecJamIndex& rec, bool backward);
    void DropTempFile();
    std::int64_t FindLastReadIn(FileHandle& f, std::uint32_t userId, RecJamLastRead* found);
    void ClearMessageState();
    bool BeginUpdate();
    bool EndUpdate();
    static bool HeaderIsFor(const RecJamMsgHeader& h, std::int64_t number);
    std::uint16_t ReadFreshRecord(RecJamIndex& rec);
    bool AddChar(char c);
    void AddSubfield(std::uint16_t id, const std::string& value);
    bool SpillPending();
    std::uint16_t AppendText(std::int64_t at);
    int NextChar();
    std::uint16_t WriteAt(FileHandle& h, std::int64_t offset, const void* data, std::size_t size);
    std::uint16_t ReadAt(FileHandle& h, std::int64_t offset, void* data, std::size_t size, std::size_t& got);

    std::string TempFileName;
    std::string MsgIdText;
    std::string ReplyText;
    bool LineOpen = false;

    // The current message header: fixed part and subfield area.
    RecJamMsgHeader MsgHeader{};
    std::string SubfieldBuf;
    std::vector<RecJamIndex> IndexWindow;
    std::vector<char> TextBuf;

    FileHandle HeaderFile, TextFile, IndexFile, TempFile;
    std::string BasePath;
    // BasePath as spelled on disk, and the case of the extensions there.
    std::string DiskStem;
    bool StemResolved = false;
    bool UpperExt = false;
    RecJamBaseHeader BaseHeader{};
    RecNetAddress DestAddr{}, OrigAddr{};
    std::string MsgFrom, MsgTo, MsgSubject;
    DateTime MsgDate{};
    std::uint32_t MsgUserCrc = kJamNone;
    std::int64_t CurrentMsg = 0;
    // Reading: next byte (negative: inside the kludge lines). Writing: text
    // bytes added.
    std::int64_t TextPos = 0;
    // Reading: one past the last text byte (clamped to the .jdt size).
    std::int64_t TxtEnd = 0;
    std::int64_t TxtStart = 0;
    std::int64_t WinStart = -1;     // writing: bytes moved to the temp file
    std::int64_t WinCount = 0;
    std::int64_t IndexFirst = -30;
    std::int64_t IndexCount = 0;
    // File sizes as last read (-1: not read). Under an open base the files
    // only grow (others append; a failed write cuts back only what it
    // appended), so a size that reaches what is looked for still holds and
    // one that does not is read again: a walk costs no call per message.
    std::int64_t KnownJdxSize = -1;
    std::int64_t KnownJhrSize = -1;
    std::int64_t KnownJdtSize = -1;
    JamMailType MailType = JamMailType::Local;
    std::int32_t UpdateDepth = 0;
    bool UpdateFailed = false;
    // Kludge lines of the loaded message, each ended by CR.
    std::string KludgeBuf;
    // Message whose header MsgHeader holds as read, and where it lies.
    std::int64_t LoadedMsg = -1;
    std::int64_t LoadedHdrOffset = -1;
    // Composing: the temp file took text; a spill failed.
    bool Spilled = false;
    std::uint16_t SpillError = 0;
    std::int64_t Pending = 0;
};
