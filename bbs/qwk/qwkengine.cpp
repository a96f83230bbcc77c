/*
 * Builds QWK message packets from the JAM message bases and posts the messages of received ones.
 * CreatePacket walks the base list, has ExportBase add each base's messages, and then, for a user
 * packet, writes the files that describe it. ProcessPacket reads a packet block by block, finds
 * each message's base and writes the message there. Both directions share MsgFile, Jam and MBase,
 * so one must finish before another begins. ResetExportPointers takes back the sent marks of an
 * export, using the records CreatePacket kept or, in a new engine, those in qlr.dat.
 */
#include "bbs/qwk/qwkengine.h"

#include <algorithm>
#include <cstring>
#include <map>

#include "bbs/access/access.h"
#include "bbs/data/config.h"
#include "bbs/data/newmailflag.h"
#include "bbs/fido/fido.h"
#include "bbs/jam/jam.h"
#include "bbs/jam/openbase.h"
#include "bbs/qwk/qwknet.h"
#include "lib/files/files.h"
#include "lib/platform/fs.h"
#include "lib/text/strings.h"
#include "lib/time/datetime.h"
#include "lib/time/timetext.h"

namespace {

// Lines are broken for the packet after this many characters.
constexpr std::uint16_t kQwkLineWidth = 79;
// Recipients and senders as the packet's extended lines carry them.
constexpr std::size_t kQwkLongName = 70;
constexpr std::size_t kQwkLongSubject = 100;
// The running message count also goes into each header's Logical field, so an export stops at the
// largest number 16 bits can hold.
constexpr std::uint16_t kMaxPacketMessages = 65535;
// A todoor.ext is a few lines; more than this is not read.
constexpr std::int64_t kToDoorMax = 1 << 16;

const char* const kQwkTearLine = "\r--- Tavrin BBS/QWK v1.12 A45 2020/02/18 (Linux/64)";

std::string Trim(std::string_view s) { return TrimChar(s, ' '); }

// A string shorter than the prefix compares unequal, so short and empty lines need no length check
// first.
bool StartsWith(const std::string& s, const char* prefix) { return s.compare(0, std::strlen(prefix), prefix) == 0; }

std::string Cut(std::string s, std::size_t n) {
    if (s.size() > n) s.resize(n);
    return s;
}

// A member file of a received packet: a plain file only, never a link.
bool OpenMember(std::unique_ptr<TFileBuffer>& f, const std::string& name, std::int32_t bufSize) {
    if (!IsPlainFile(name)) return false;
    return OpenBufferedFile(f, name, bufSize, 1, FileOpenMode::OpenExisting, AccessShared);
}

char StatusLetter(const TJamBase& jam) {
    if (jam.IsPrivate()) return jam.IsRead() ? '+' : '*';
    return jam.IsRead() ? '-' : ' ';
}

}  // namespace

// The work directory gets its path delimiter here, because the other methods make file names by
// plain concatenation.
TQWKEngine::TQWKEngine(const std::string& workDir, const std::string& packetId, const RecUser& user,
                       std::uint16_t msgidNode)
    : MsgId(msgidNode), WorkDir(AddPathDelim(workDir)), PacketID(Cut(packetId, kShortTextMax)), User(user) {}

TQWKEngine::~TQWKEngine() = default;

// Keeps the first error and ignores later ones, which are often its consequences. A code of 0 is
// stored as IoWriteError, because BuildError being 0 means success everywhere else.
void TQWKEngine::KeepError(std::uint16_t code) {
    if (BuildError == 0) BuildError = code ? code : IoWriteError;
}

// Without an AccessCheck callback the answer is no, so an engine that was not given one exports
// nothing to a user and accepts no user's posts.
bool TQWKEngine::Allowed(const std::string& condition) { return AccessCheck && AccessCheck(*this, condition); }

// The data must hold a full kQwkBlockSize bytes. After the first error nothing more is written, so
// callers may ignore the result and leave it to the BuildError checks in the loops to stop the
// work.
bool TQWKEngine::WriteBlock(const void* data) {
    if (BuildError) return false;
    if (MsgFile->WriteBlock(data, static_cast<std::int32_t>(kQwkBlockSize))) return true;
    KeepError(MsgFile->WriteError());
    return false;
}

// Block carries an unfinished block from one call to the next. With 128-byte blocks, 100
// characters followed by 50 write one block after the 28th character of the second text and leave
// 22 waiting. ExportBase pads and writes that rest at the end of each message.
bool TQWKEngine::AppendText(const std::string& text) {
    for (char c : text) {
        Block += c;
        if (Block.size() == kQwkBlockSize) {
            if (!WriteBlock(Block.data())) return false;
            Block.clear();
        }
    }
    return BuildError == 0;
}

// ---- Building -------------------------------------------------------------------

bool TQWKEngine::CreatePacket(bool rep) {
    BuildError = 0;
    MsgCount = 0;
    ConfCount = 0;
    // Counts blocks from zero with the label block as 0, so the first message header is at block
    // 1. If that message takes 4 blocks, the next header is at 5.
    BlockNumber = 1;
    QlrRecords.clear();
    // From here on ResetExportPointers uses QlrRecords and no longer reads qlr.dat.
    Built = true;
    Block.clear();

    const std::string msgName = WorkDir + (rep ? PacketID + ".msg" : std::string("messages.dat"));
    if (!OpenBufferedFile(MsgFile, msgName, 16384, 1, FileOpenMode::CreateAlways, AccessShared)) {
        KeepError(static_cast<std::uint16_t>(LastIoError));
        return false;
    }
    std::string first(kQwkBlockSize, ' ');
    const std::string label = rep ? PacketID : std::string(kQwkProducedBy);
    // Both lengths are limited to one block, so a long label is cut and a short one leaves blanks
    // behind it. The string keeps exactly the size WriteBlock reads.
    first.replace(0, std::min(label.size(), kQwkBlockSize), label, 0, kQwkBlockSize);
    WriteBlock(first.data());

    if (!rep && !OpenBufferedFile(PersonalIndex, WorkDir + "personal.ndx", 4096, 5, FileOpenMode::CreateAlways,
                                  AccessShared))
        KeepError(static_cast<std::uint16_t>(LastIoError));
    std::unique_ptr<TFileBuffer> qlr;
    if (!OpenBufferedFile(qlr, WorkDir + "qlr.dat", 4096, 6, FileOpenMode::CreateAlways, AccessShared))
        KeepError(static_cast<std::uint16_t>(LastIoError));

    std::vector<RecMessageBase> readable;  // user mode: bases for control.dat and toreader.ext
    std::unique_ptr<TFileBuffer> bases;
    if (BuildError == 0 && OpenMBasesDat(bases, FileOpenMode::OpenExisting)) {
        std::uint16_t position = 0;
        // The first base never takes part in a network packet.
        if (NetworkMode && !bases->AtEnd() && bases->ReadRecord(&MBase)) ++position;
        while (BuildError == 0 && !bases->AtEnd() && bases->ReadRecord(&MBase)) {
            // Counts every record read, also those skipped below, because the position is stored
            // in qlr.dat and later used to find the same record again.
            ++position;
            // Collected before the scan setting is looked at: control.dat and toreader.ext list
            // the bases the user may read, including those switched off for export.
            if (!rep && Allowed(MBase.AcsRead) && (MBase.NetType != kNetTypeNetmail || Extended))
                readable.push_back(MBase);
            // Netmail goes only into extended user packets. Its names carry an address, which
            // easily outgrows the short header fields.
            if (MBase.NetType == kNetTypeNetmail && (NetworkMode || !Extended)) continue;
            if (NetworkMode && (User.QwkNetwork == 0 || MBase.QwkNetwork != User.QwkNetwork)) continue;
            if (!rep) {
                if (!Allowed(MBase.AcsRead)) continue;
                RecMsgScan scan{};
                GetMsgScan(User.Index, MBase, scan);
                if (scan.QwkScan == kScanOff) continue;
            }
            ++ConfCount;
            // Number depends on the kind of packet: the first message marked as sent for a reply
            // packet, the last message number for others.
            RecQlr rec{position, ExportBase(rep)};
            QlrRecords.push_back(rec);
            if (qlr && !qlr->WriteRecord(&rec)) KeepError(qlr->WriteError());
        }
        bases->Close();
    }
    if (qlr && !qlr->Close()) KeepError(static_cast<std::uint16_t>(LastIoError));
    if (!MsgFile->Close()) KeepError(static_cast<std::uint16_t>(LastIoError));
    MsgFile.reset();
    if (PersonalIndex) {
        if (!PersonalIndex->Close()) KeepError(static_cast<std::uint16_t>(LastIoError));
        PersonalIndex.reset();
    }
    // The describing files are written only after a clean export, since control.dat states the
    // final message count.
    if (!rep && BuildError == 0) {
        WriteControlDat(readable);
        WriteDoorId();
        if (Extended) WriteToReaderExt(readable);
    }
    return BuildError == 0;
}

// Adds the messages of MBase to the packet. A reply packet starts at message 1 and relies on the
// sent marks; other packets start after the user's last-read message. Returns the first number
// marked for a reply packet, 0 if there was none, and otherwise the last number taken.
std::int32_t TQWKEngine::ExportBase(bool rep) {
    // A base that is not there has nothing to send; none is created here.
    if (OpenMessageBase(Jam, MBase, WorkDir, false) != 0 || !Jam) return 0;
    TJamBase& jam = *Jam;
    std::int64_t start = 1;
    if (!rep) start = static_cast<std::int64_t>(jam.GetLastRead(static_cast<std::uint32_t>(User.Index))) + 1;
    // The sum is made in 64 bits and limited before the cast: a last-read value of 0xFFFFFFFF plus
    // one would otherwise wrap to 0 and start the export at the wrong end.
    start = std::min<std::int64_t>(start, 0xFFFFFFFFll);
    jam.SeekMessage(static_cast<std::uint32_t>(start));
    std::int32_t first = 0;
    std::int32_t last = static_cast<std::int32_t>(start);
    std::int32_t taken = 0;
    // The name of the system this packet goes to, compared below with the QSRC line ProcessPacket
    // adds to imported network messages. A message that came from that system is not sent back to
    // it.
    const std::string guard = UpperStr(rep ? PacketID : User.Handle.Str());
    std::unique_ptr<TFileBuffer> index;
    std::vector<std::string> lines;
    std::string line;

    for (; jam.MessageFound() && BuildError == 0; jam.NextLiveMessage()) {
        // A limit of 0 means no limit. The checks stand before the message is read and marked, so
        // a message beyond a limit stays unmarked and is left for a later packet.
        if (Config.QwkMaxBase > 0 && taken == Config.QwkMaxBase) break;
        if (MsgCount == kMaxPacketMessages) break;
        if (Config.QwkMaxPacket > 0 && MsgCount == Config.QwkMaxPacket) break;
        jam.ReadHeader();
        // Nothing is judged, or sent, on a header that could not be read.
        if (jam.IoStatus != 0 || jam.IsDeleted()) continue;
        if (rep && jam.IsSent()) continue;
        const bool personal = !NetworkMode && IsMessageToUser(User, jam.GetTo());
        // Other people's private mail stays out of a user's packet. Network packets carry private
        // messages too, as they pass between systems.
        if (!NetworkMode && jam.IsPrivate() && !personal) continue;
        const auto number = static_cast<std::int32_t>(jam.GetMessageNumber());
        if (rep) {
            // The mark goes first: a message whose mark cannot be stored
            // waits for a later packet rather than going out twice.
            jam.SetSent(true);
            if (!jam.RewriteHeader()) continue;
            // Set only once the mark is stored, so that ResetExportPointers starts at a message
            // this export really marked.
            if (first == 0) first = number;
        }
        std::string to = personal ? User.Handle.Str() : jam.GetTo();
        std::string from = jam.GetFrom();
        // The address follows the name after an @, the form ProcessPacket splits again when a
        // netmail message comes in.
        if (MBase.NetType == kNetTypeNetmail) {
            from += "@" + AddrToStr(jam.GetOrigAddress(), true);
            to += "@" + AddrToStr(jam.GetDestAddress(), true);
        }
        to = Cut(to, kQwkLongName);
        from = Cut(from, kQwkLongName);
        last = number;

        // The text once, kept for writing: the block count and the blocks
        // written can never disagree.
        lines.clear();
        std::uint64_t size = 0;
        bool looped = false;
        jam.StartText();
        while (!jam.EndOfText()) {
            jam.NextTextLine(line, kQwkLineWidth);
            if (!line.empty() && line[0] == '\x01') {
                if (NetworkMode && line.compare(1, 4, "QSRC") == 0 && UpperStr(NthWord(2, line, ' ')) == guard) {
                    looped = true;
                    break;
                }
                continue;
            }
            // The added one is for the kQwkLineEnd that AppendText gets with each line. The sum
            // must match the bytes written exactly, or the block count in the header would lead a
            // reader to the wrong next header.
            size += line.size() + 1;
            lines.push_back(line);
        }
        if (looped) continue;

        const std::string subject = jam.GetSubject();
        std::vector<std::string> extended;
        if (Extended) {
            // Only values too long for their fixed header field are repeated as extended lines.
            // The empty line after them separates them from the text, and ProcessPacket drops it
            // again.
            if (from.size() > kQwkNameField) extended.push_back("From: " + from);
            if (to.size() > kQwkNameField) extended.push_back("To: " + to);
            if (subject.size() > kQwkNameField) extended.push_back("Subject: " + subject);
            if (!extended.empty()) extended.emplace_back();
            for (const std::string& e : extended) size += e.size() + 1;
        }
        // The count includes the header block. With 128-byte blocks, 300 bytes of text need 3
        // blocks, so the header announces 4.
        const std::uint64_t blocks = QwkBlockCount(size);
        if (blocks > kQwkMaxBlocks) continue;  // no header can announce it
        ++MsgCount;
        ++taken;

        RecQwkHeader hdr;
        // QWK text fields are padded with blanks, not zero bytes, so whatever is not set below
        // must already be blank.
        std::memset(&hdr, ' ', sizeof hdr);
        hdr.Status = NetworkMode ? ' ' : StatusLetter(jam);
        // Between systems the conference number stands here, while a user's packet gives the
        // number of the message in its base.
        QwkSetField(hdr.Number, NumToStr(NetworkMode ? MBase.QwkConference : jam.GetMessageNumber()));
        QwkSetField(hdr.Date, jam.GetDateText());
        QwkSetField(hdr.Time, jam.GetTimeText());
        QwkSetField(hdr.To, to);
        QwkSetField(hdr.From, from);
        QwkSetField(hdr.Subject, subject);
        QwkSetField(hdr.Reference, NumToStr(jam.GetReplyTo()));
        QwkSetField(hdr.Blocks, NumToStr(static_cast<std::int64_t>(blocks)));
        hdr.Active = 0xFF;
        hdr.Conference = NetworkMode ? MBase.QwkConference : MBase.Index;
        hdr.Logical = MsgCount;
        hdr.NetTag = ' ';

        if (!NetworkMode && !rep) {
            // QWK index files hold block numbers as Microsoft Binary Format singles, not as
            // integers or IEEE floats.
            const auto mbf = MbfSingle(static_cast<std::uint32_t>(BlockNumber));
            RecQwkIndex rec{{mbf[0], mbf[1], mbf[2], mbf[3]}, 0};
            // The index file is created at the first exported message, so a base that yields none
            // leaves no empty index behind.
            if (!index && !OpenBufferedFile(index, WorkDir + QwkIndexFileName(MBase.Index), 4096, 5,
                                            FileOpenMode::CreateAlways, AccessShared))
                KeepError(static_cast<std::uint16_t>(LastIoError));
            if (index && !index->WriteRecord(&rec)) KeepError(index->WriteError());
            if (personal && PersonalIndex && !PersonalIndex->WriteRecord(&rec)) KeepError(PersonalIndex->WriteError());
        }
        // Advanced after the index records are written, because they must point to this message's
        // own header and not to the next one.
        BlockNumber += static_cast<std::int32_t>(blocks);
        WriteBlock(&hdr);
        for (const std::string& e : extended) AppendText(e + kQwkLineEnd);
        for (const std::string& l : lines) AppendText(l + kQwkLineEnd);
        // Each message has to start on a block boundary, so the last block is filled up with
        // blanks. A text that ends exactly on a boundary has already been written by AppendText
        // and gets no extra block.
        if (!Block.empty()) {
            Block.resize(kQwkBlockSize, ' ');
            WriteBlock(Block.data());
            Block.clear();
        }
    }
    if (index && !index->Close()) KeepError(static_cast<std::uint16_t>(LastIoError));
    Jam->Close();
    Jam.reset();
    return rep ? first : last;
}

void TQWKEngine::WriteTextFile(const std::string& name, const std::vector<std::string>& lines) {
    std::unique_ptr<TFileBuffer> f;
    if (!OpenBufferedFile(f, WorkDir + name, 4096, 1, FileOpenMode::CreateAlways, AccessShared)) {
        KeepError(static_cast<std::uint16_t>(LastIoError));
        return;
    }
    std::string text;
    for (const std::string& l : lines) text += l + "\r\n";
    if (!text.empty() && !f->WriteBlock(text.data(), static_cast<std::int32_t>(text.size())))
        KeepError(f->WriteError());
    if (!f->Close()) KeepError(static_cast<std::uint16_t>(LastIoError));
}

// The order of the lines is the format: readers find each value by its line number, which is why
// unused lines are still written as empty or 0.
void TQWKEngine::WriteControlDat(const std::vector<RecMessageBase>& readable) {
    const DateTime now = NowDateTime();
    std::vector<std::string> lines = {Config.BBSName.Str(),
                                      "",
                                      "",
                                      Config.SysopName.Str(),
                                      "0," + PacketID,
                                      DateTimeToDateText(now, 1) + "," + DateTimeToTimeText(now, 0),
                                      User.Handle.Str(),
                                      "",
                                      "0",
                                      NumToStr(MsgCount),
                                      NumToStr(static_cast<std::int64_t>(readable.size()) - 1)};
    for (const RecMessageBase& b : readable) {
        lines.push_back(NumToStr(b.Index));
        std::string name;
        if (Extended)
            name = RemovePipeCodes(b.Name.View());
        else if (!b.QwkName.Empty())
            name = b.QwkName.Str();
        else
            name = Cut(RemovePipeCodes(b.Name.View()), 13);
        lines.push_back(name);
    }
    lines.push_back(ExtractName(Config.QwkWelcome.Str()));
    lines.push_back(ExtractName(Config.QwkNews.Str()));
    lines.push_back(ExtractName(Config.QwkGoodbye.Str()));
    WriteTextFile("control.dat", lines);
}

void TQWKEngine::WriteDoorId() {
    WriteTextFile("door.id", {"DOOR = Tavrin BBS", "VERSION = 1.12 A45", "SYSTEM = Tavrin BBS 1.12 A45",
                              "CONTROLNAME = TAVRINQWK", "CONTROLTYPE = ADD", "CONTROLTYPE = DROP", "MIXEDCASE = YES"});
}

// Writes one AREA line per readable base, its flags built up from left to right. An echomail base
// 12 that is open to public posts, needs no real names, may be posted to and is not forced gives
// "AREA 12 aOHE".
void TQWKEngine::WriteToReaderExt(const std::vector<RecMessageBase>& readable) {
    std::vector<std::string> lines = {"ALIAS " + User.Handle.Str()};
    for (const RecMessageBase& b : readable) {
        std::string flags;
        if ((b.Flags & kMBasePrivateOnly) != 0 || b.NetType == kNetTypeNetmail)
            flags += "pP";
        else
            flags += "aO";
        if ((b.Flags & kMBaseRealNames) == 0) flags += "H";
        if (!Allowed(b.AcsPost)) flags += "BRZ";
        switch (b.NetType) {
            case kNetTypeLocal: flags += "L"; break;
            case kNetTypeEchomail: flags += "E"; break;
            case kNetTypeNewsgroup: flags += "U"; break;
            case kNetTypeNetmail: flags += "N"; break;
            default: break;
        }
        if (b.QwkScan == kScanForced) flags += "F";
        lines.push_back("AREA " + NumToStr(b.Index) + " " + flags);
    }
    WriteTextFile("toreader.ext", lines);
}

// Takes back the sent marks of a reply packet that has to be exported again. For each base it
// walks from the recorded first message to the end and clears the mark wherever it is set. False
// means that the records could not be read or a header could not be rewritten.
bool TQWKEngine::ResetExportPointers() {
    std::vector<RecQlr> records = QlrRecords;
    if (!Built) {
        std::unique_ptr<TFileBuffer> qlr;
        if (!OpenMember(qlr, RealCaseName(WorkDir + "qlr.dat"), 4096)) return false;
        RecQlr rec{};
        std::int32_t got = 0;
        while (!qlr->AtEnd()) {
            qlr->ReadBlock(&rec, sizeof rec, got);
            // A partial record at the end of the file is dropped, so only whole ones are used.
            if (got != static_cast<std::int32_t>(sizeof rec)) break;
            records.push_back(rec);
        }
        qlr->Close();
    }
    std::unique_ptr<TFileBuffer> bases;
    // Without the base list nothing can be cleared, which counts as success only if there was
    // nothing to clear.
    if (!OpenMBasesDat(bases, FileOpenMode::OpenExisting)) return records.empty();
    bool ok = true;
    for (const RecQlr& rec : records) {
        // Number is 0 when the export marked nothing in that base. A BasePos of 0 would turn into
        // record -1 below.
        if (rec.Number <= 0 || rec.BasePos == 0) continue;
        RecMessageBase base{};
        // BasePos counts from one and SeekToRecord from zero, so position 3 is record 2.
        if (!bases->SeekToRecord(rec.BasePos - 1) || !bases->ReadRecord(&base)) continue;
        std::unique_ptr<TJamBase> jam;
        if (OpenMessageBase(jam, base, WorkDir, false) != 0 || !jam) continue;
        for (jam->SeekMessage(static_cast<std::uint32_t>(rec.Number)); jam->MessageFound(); jam->NextLiveMessage()) {
            jam->ReadHeader();
            if (jam->IoStatus != 0 || !jam->IsSent()) continue;
            jam->SetSent(false);
            if (!jam->RewriteHeader()) ok = false;
        }
        jam->Close();
    }
    bases->Close();
    return ok;
}

// ---- Importing -------------------------------------------------------------------

void TQWKEngine::CleanUp() {
    // Runs on every way out of ProcessPacket, after the message file is closed.
    if (CleanWorkDir) EmptyDirExcept(WorkDir, "");
}

// Posts the messages of messages.dat from a hub, or of the PacketID .msg file otherwise. False
// means the file could not be opened or does not name this system. Messages that fail on the way
// are counted in Failed and the result is still true.
bool TQWKEngine::ProcessPacket(bool fromHub) {
    Imported = 0;
    Failed = 0;
    Added = 0;
    Dropped = 0;
    BasesOpened = 0;
    const std::string name = RealCaseName(WorkDir + (fromHub ? std::string("messages.dat") : PacketID + ".msg"));
    if (!OpenMember(MsgFile, name, 16384)) {
        CleanUp();
        return false;
    }
    std::string block(kQwkBlockSize, '\0');
    std::int32_t got = 0;
    MsgFile->ReadBlock(block.data(), static_cast<std::int32_t>(kQwkBlockSize), got);
    if (!fromHub) {
        block.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
        // The id may stand anywhere in the first block, in any letter case. An empty id is refused
        // separately, because a search for an empty string succeeds in every block.
        if (PacketID.empty() || UpperStr(block).find(UpperStr(PacketID)) == std::string::npos) {
            MsgFile->Close();
            MsgFile.reset();
            CleanUp();
            return false;
        }
    }
    const std::int64_t fileSize = MsgFile->GetSize();
    bool haveBase = false;
    std::map<std::string, RecMessageBase> flagsMade;
    std::string text;

    while (!MsgFile->AtEnd()) {
        RecQwkHeader hdr;
        MsgFile->ReadBlock(&hdr, sizeof hdr, got);
        if (got <= 0) break;
        if (got < static_cast<std::int32_t>(sizeof hdr)) {
            ++Failed;  // a header cut short
            break;
        }
        const DateTime date = QwkHeaderDate(hdr);
        const std::uint32_t blocks = QwkParseBlockCount(hdr.Blocks);
        // The announced count includes the header, so a count of 4 means 3 text blocks. A count of
        // 0 is read as a message without text.
        const std::int64_t textBlocks = blocks > 0 ? blocks - 1 : 0;
        const std::int64_t left = fileSize - MsgFile->GetPos();
        // Checked before the buffer is allocated, so a huge count in a damaged header cannot
        // demand memory for text the file does not hold. The loop ends here because the place of
        // the next header is unknown.
        if (textBlocks * static_cast<std::int64_t>(kQwkBlockSize) > left) {
            ++Failed;  // the file ends before the blocks the header announces
            break;
        }
        text.assign(static_cast<std::size_t>(textBlocks * kQwkBlockSize), '\0');
        if (!text.empty()) {
            got = MsgFile->ReadFull(text.data(), static_cast<std::int32_t>(text.size()));
            if (got != static_cast<std::int32_t>(text.size())) {
                ++Failed;
                break;
            }
        }

        // The message's base: the current one again, else looked up.
        const bool sameBase = haveBase && (NetworkMode ? MBase.QwkNetwork == User.QwkNetwork &&
                                                             MBase.QwkConference == hdr.Conference
                                                       : MBase.Index == hdr.Conference);
        if (!sameBase) {
            RecMessageBase found{};
            const bool located = NetworkMode ? FindMBaseByQwkConf(User.QwkNetwork, hdr.Conference, found)
                                             : GetMBaseByIndex(hdr.Conference, found) >= 0;
            // The text has already been read, so skipping this message leaves the file at the next
            // header.
            if (!located) {
                ++Failed;
                continue;
            }
            MBase = found;
            haveBase = true;
            if (Jam) {
                Jam->Close();
                Jam.reset();
            }
        }
        // Jam is also empty after a failed open, so the next message for the same base tries to
        // open it again.
        if (!Jam) {
            if (OpenMessageBase(Jam, MBase, WorkDir) != 0 || !Jam) {
                Jam.reset();
                ++Failed;
                continue;
            }
            ++BasesOpened;
        }
        // Posting rights are checked for the user who sent the packet; a hub's packet is not bound
        // by them.
        if (!fromHub && !Allowed(MBase.AcsPost)) {
            ++Failed;
            continue;
        }
        TJamBase& jam = *Jam;
        // Each flag is made at its first message and once more at the end,
        // so it is there from the first message on and after the last.
        const std::string flag = NewMailFlagName(MBase);
        const bool newFlag = !flag.empty() && flagsMade.emplace(flag, MBase).second;
        StartPostMessage(User, jam, MBase, newFlag);
        std::string from = TrimCharRight(QwkFieldText(hdr.From), ' ');
        // Only network packets bring their own sender and date. In a user's packet the From field
        // is not passed on to the message, so it cannot be used to post under another name.
        if (NetworkMode) {
            jam.SetDate(date);
            jam.SetLocal(false);
            // A message from the hub counts as sent already, which keeps it out of the next reply
            // packet made by ExportBase.
            if (fromHub) jam.SetSent(true);
            jam.SetFrom(from);
        }
        std::string to = Cut(TrimCharRight(QwkFieldText(hdr.To), ' '), kQwkLongName);
        std::string subject = Trim(QwkFieldText(hdr.Subject));
        jam.SetSubject(subject);
        // The recipient is compared in any letter case, but the subject must be exactly ADD or
        // DROP. The change applies to the base of the conference the message was written in.
        const bool control = !NetworkMode && UpperStr(to) == kQwkControlName;
        if (control && (subject == "ADD" || subject == "DROP")) AddDrop(MBase.Index, subject == "ADD");

        // The text: trailing blanks of the last block only, then lines at 0xE3.
        std::size_t end = text.size();
        // With 128-byte blocks, 384 bytes of text give 256 here. Blanks before that point belong
        // to the message and are kept.
        const std::size_t lastStart = end >= kQwkBlockSize ? end - kQwkBlockSize : 0;
        while (end > lastStart && text[end - 1] == ' ') --end;
        std::size_t pos = 0;
        int lineNo = 0;
        bool afterExtended = false;
        while (pos < end) {
            std::size_t stop = text.find(kQwkLineEnd, pos);
            if (stop == std::string::npos || stop > end) stop = end;
            std::string line = text.substr(pos, stop - pos);
            pos = stop + 1;
            ++lineNo;
            // Extended lines count only among the first three, as there are three kinds of them;
            // later in the text the same words are ordinary text. In a user's packet the From line
            // is dropped without effect.
            if (lineNo <= 3 && StartsWith(line, "From:")) {
                if (NetworkMode) {
                    from = Cut(Trim(line.substr(5)), kQwkLongName);
                    jam.SetFrom(from);
                }
                afterExtended = true;
                continue;
            }
            if (lineNo <= 3 && StartsWith(line, "To:")) {
                to = Cut(Trim(line.substr(3)), kQwkLongName);
                afterExtended = true;
                continue;
            }
            if (lineNo <= 3 && StartsWith(line, "Subject:")) {
                subject = Cut(Trim(line.substr(8)), kQwkLongSubject);
                jam.SetSubject(subject);
                afterExtended = true;
                continue;
            }
            // Drops the one empty line that separates extended lines from the text. Any other line
            // clears the mark, so empty lines further down are kept.
            if (afterExtended && line.empty()) {
                afterExtended = false;
                continue;
            }
            afterExtended = false;
            // Keeps a user's line from passing for the tear line added below: "--- hello" becomes
            // "___ hello".
            if (!NetworkMode && StartsWith(line, "--- ")) line.replace(0, 3, "___");
            jam.AddTextLine(line);
        }
        if (control) continue;

        // QwkOwnAddressNumber counts from one, the address table from zero.
        RecNetAddress orig = Config.NetAddress[QwkOwnAddressNumber(MBase) - 1];
        if (MBase.NetType != kNetTypeNetmail) {
            jam.SetTo(to);
        } else {
            // Netmail needs a destination: "Sysop@2:280/100" gives the name Sysop and the address
            // 2:280/100. A recipient without a readable address is counted as failed and not
            // stored.
            const std::size_t at = to.find('@');
            RecNetAddress dest{};
            if (at == std::string::npos || !StrToAddr(std::string_view(to).substr(at + 1), dest)) {
                ++Failed;
                continue;
            }
            jam.SetTo(to.substr(0, at));
            jam.SetDestAddress(dest);
            jam.SetPrivate(true);
            jam.SetDirect(Config.NetDirect != 0);
            jam.SetCrash(Config.NetCrash != 0);
            jam.SetHold(Config.NetHold != 0);
            jam.SetKillSent(Config.NetKillSent != 0);
            orig = FindAkaForZone(orig, dest.Zone);
            jam.SetOrigAddress(orig);
        }
        if (NetworkMode) {
            // Names the system the message came from. ExportBase compares this word with the
            // system it exports to, so the line must keep the name as its second word.
            jam.AddControlLine("\x01QSRC " + (fromHub ? PacketID : User.Handle.Str()));
        } else if (MBase.NetType > kNetTypeLocal) {
            const std::string origText = AddrToStr(orig, true);
            jam.AddControlLine("\x01MSGID: " + origText + " " + MsgId.NextSerial());
            jam.AddControlLine("\x01TZUTC: " + TimeZoneText(false));
            jam.AddTextLine(kQwkTearLine);
            jam.AddTextLine(" * Origin: " + GetOriginLine(MBase) + " (" + origText + ")");
        }
        // With WriteMessages off the packet is gone through without storing, and such messages
        // count neither as imported nor as failed.
        if (!WriteMessages) continue;
        if (jam.WriteMessage(-1) == 0)
            ++Imported;
        else
            ++Failed;
    }
    MsgFile->Close();
    MsgFile.reset();
    if (Jam) {
        Jam->Close();
        Jam.reset();
    }
    for (const auto& [flag, base] : flagsMade) CreateNewMailFlag(base);
    if (!NetworkMode) ReadToDoorExt();
    CleanUp();
    return true;
}

void TQWKEngine::ReadToDoorExt() {
    std::unique_ptr<TFileBuffer> f;
    if (!OpenMember(f, RealCaseName(WorkDir + "todoor.ext"), 4096)) return;
    std::int64_t size = std::min<std::int64_t>(f->GetSize(), kToDoorMax);
    std::string data(static_cast<std::size_t>(size), '\0');
    std::int32_t got = 0;
    if (!data.empty()) got = f->ReadFull(data.data(), static_cast<std::int32_t>(data.size()));
    f->Close();
    // Cut to what was really read, so a short read leaves no zero bytes to be parsed as text.
    data.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    for (const std::string& line : SplitLfLines(data, kShortTextMax)) {
        if (NthWord(1, line, ' ') != "AREA") continue;
        const std::string flags = Cut(NthWord(3, line, ' '), 128);
        std::int64_t index = 0;
        // The range is checked before the cast to 16 bits, where 65536 would turn into 0 and
        // change the wrong base.
        if (!TryStrToNum(NthWord(2, line, ' '), index) || index < 0 || index > 65535) continue;
        // Letter case matters in these flags. If both letters are present the drop wins, because
        // it is carried out last.
        if (flags.find('a') != std::string::npos) AddDrop(static_cast<std::uint16_t>(index), true);
        if (flags.find('D') != std::string::npos) AddDrop(static_cast<std::uint16_t>(index), false);
    }
}

// Sets the user's QWK scan setting for one base. The stored record is read first and only QwkScan
// is changed, so its other settings survive. An unknown base is ignored and not counted.
void TQWKEngine::AddDrop(std::uint16_t baseIndex, bool add) {
    RecMessageBase base{};
    if (GetMBaseByIndex(baseIndex, base) < 0) return;
    RecMsgScan scan{};
    GetMsgScan(User.Index, base, scan);
    scan.QwkScan = add ? kScanOn : kScanOff;
    if (add)
        ++Added;
    else
        ++Dropped;
    SetMsgScan(User.Index, base, scan);
}
