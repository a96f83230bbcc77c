// QWK and REP packets from outside, through the QWK engine.
//
// The input's parts are a message file, a todoor.ext, a qlr.dat and a
// control part. Over a small data tree (network bases with conferences,
// netmail, a user's bases) the message file is taken in as a hub's QWK
// packet and as a user's REP (with the todoor.ext), and the qlr.dat is
// used to reset export marks. Then packets are built from what came in.
//
// Checked: nothing is counted for more messages than the file can hold;
// the work directory is left empty; every base stays a valid JAM base
// (counters, index offsets and CRCs, headers and texts inside their
// files) holding exactly the messages counted as imported; hub messages
// are marked sent and carry their packet's QSRC; marks reset by qlr.dat
// are cleared; and a packet the engine builds reads back whole with the
// message count it reports.
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bbs/data/config.h"
#include "bbs/jam/jam.h"
#include "bbs/jam/openbase.h"
#include "bbs/qwk/qwkengine.h"
#include "bbs/qwk/qwkformat.h"
#include "bbs/qwk/qwknet.h"
#include "fuzz/support/fuzz.h"
#include "lib/platform/clock.h"
#include "lib/text/strings.h"
#include "tests/support/datatree.h"
#include "tests/support/qwkpacket.h"

namespace {

constexpr std::int64_t kNow = 1582061562;  // 2020-02-18 21:32:42 UTC
constexpr const char* kHubId = "HUBNET";
constexpr const char* kUserId = "FUZZBBS";
// The order is the contract with the seeds: AddParts lists its strings in this order and
// SplitParts hands them back by these positions. kParts must stay last, as it is the number of
// parts asked for.
enum Part { kMessages, kToDoor, kQlr, kControl, kParts };

// Built once in FuzzSetUp and shared by every run. A run writes it to disk afresh but does not
// alter it here, so its list of bases can be used to name the files that CheckAll reads.
std::unique_ptr<testsupport::DataTree> g_tree;

// Both the inputs and the packets the engine builds go here. The closing slash is needed, because
// callers append file names directly.
std::string Work() { return g_tree->Root + "tempqwk/"; }

// QwkNetwork 1 is the same number that FuzzSetUp gives the bases qwkseven, qwkeight and netmail,
// which ties this login to them.
RecUser HubUser() {
    RecUser u{};
    u.Handle.SetClean("hublogin");
    u.QwkNetwork = 1;
    return u;
}

// The same record is put into the tree's user list by FuzzSetUp, so the user given to the engine
// and the stored one agree.
RecUser Reader() {
    RecUser u{};
    u.Index = 42;
    u.Handle.SetClean("Reader");
    u.RealName.SetClean("John Smith");
    return u;
}

// Copies the bytes because an offset taken from a file need not be aligned. A read that would pass
// the end gives 0, so a caller for whom 0 is a real value has to check the size first, as
// CheckBase does.
std::uint32_t Get32(const std::string& b, std::size_t at) {
    std::uint32_t v = 0;
    if (at + 4 <= b.size()) std::memcpy(&v, b.data() + at, 4);
    return v;
}

std::string BasePath(const RecMessageBase& b) { return b.Path.Str() + b.FileName.Str(); }

struct Message {
    std::uint32_t Number;
    std::uint32_t Attribute;
    std::vector<std::string> Kludges;
};

// A base as its files say, checked for validity; the live messages.
std::vector<Message> CheckBase(const RecMessageBase& mbase) {
    // The base is examined twice: first as raw bytes, without help from the JAM code, then through
    // TJamBase. An error shared by the engine's writer and reader would therefore still show in
    // the first pass.
    const std::string stem = BasePath(mbase);
    std::vector<Message> out;
    // No header file means a base that has never held a message, which is valid and counts as
    // empty.
    if (!zfuzz::FileExists(stem + ".jhr")) return out;
    const std::string jhr = zfuzz::ReadFileBytes(stem + ".jhr");
    const std::string jdt = zfuzz::ReadFileBytes(stem + ".jdt");
    const std::string jdx = zfuzz::ReadFileBytes(stem + ".jdx");
    const std::string name = mbase.FileName.Str();
    FUZZ_CHECK(jhr.size() >= kJamBaseHeaderSize && jdx.size() % 8 == 0, name + ": file sizes");
    std::uint32_t live = 0;
    // An index record is 8 bytes, the CRC of the recipient and then the header's offset. For the
    // third record i is 16 and the offset is read from byte 20.
    for (std::size_t i = 0; i < jdx.size(); i += 8) {
        const std::uint32_t offset = Get32(jdx, i + 4);
        // An empty slot has no header to check, but it still uses up a message number, which is
        // why the number below is worked out from i and not from the live count.
        if (offset == kJamNone) continue;
        ++live;
        FUZZ_CHECK(offset + sizeof(RecJamMsgHeader) <= jhr.size(), name + ": an index offset past the headers");
        RecJamMsgHeader h{};
        std::memcpy(&h, jhr.data() + offset, sizeof h);
        // Four bytes are compared, so the zero after the letters is part of the signature.
        FUZZ_CHECK(std::memcmp(h.Signature, "JAM", 4) == 0, name + ": a header signature");
        FUZZ_CHECK(offset + sizeof h + h.SubfieldLen <= jhr.size(), name + ": subfields past the file");
        // Widened before adding: both values are 32 bits and come from the file, so a sum such as
        // 0xFFFFFFF0 + 0x20 would wrap to 0x10 and pass.
        FUZZ_CHECK(static_cast<std::uint64_t>(h.TxtOffset) + h.TxtLen <= jdt.size(), name + ": text past the file");
        // Byte 20 of the base header holds the number of the first index record. With 1 there, the
        // record at i = 16 must carry number 3.
        FUZZ_CHECK(h.MessageNumber == Get32(jhr, 20) + i / 8, name + ": a message number");
    }
    FUZZ_CHECK(Get32(jhr, 12) == live, name + ": ActiveMsgs " + std::to_string(Get32(jhr, 12)) + " for " +
                                           std::to_string(live) + " live messages");

    TJamBase b;
    b.SetBasePath(stem);
    FUZZ_CHECK(b.Open() == 0, name + ": does not open");
    for (b.SeekMessage(1); b.MessageFound(); b.NextLiveMessage()) {
        b.ReadHeader();
        FUZZ_CHECK(b.IoStatus == 0, name + ": a header does not read");
        // The index keeps a CRC of the recipient's name for quick searches; it must match the name
        // stored in the message's header.
        FUZZ_CHECK(b.GetMsgUserCrc() == JamCrc(b.GetTo()), name + ": an index CRC");
        Message m{b.GetMessageNumber(), b.Header().Attribute, {}};
        b.StartText();
        std::string line;
        while (!b.EndOfText()) {
            b.NextTextLine(line, 1000);
            // Kept without the leading ^A, so a caller can compare with plain text such as "QSRC
            // HUBNET".
            if (!line.empty() && line[0] == '\x01') m.Kludges.push_back(line.substr(1));
        }
        FUZZ_CHECK(b.IoStatus == 0, name + ": a text does not read");
        out.push_back(m);
    }
    return out;
}

// Live messages per base, all bases checked.
std::map<std::string, std::vector<Message>> CheckAll() {
    // Keyed by file name, so two bases with the same name would hide one another. Bases that
    // should have received nothing are in the map too, and their messages count in Total.
    std::map<std::string, std::vector<Message>> all;
    for (const RecMessageBase& b : g_tree->MessageBases) all[b.FileName.Str()] = CheckBase(b);
    return all;
}

std::size_t Total(const std::map<std::string, std::vector<Message>>& all) {
    std::size_t n = 0;
    for (const auto& [name, msgs] : all) n += msgs.size();
    return n;
}

void CheckWorkEmpty(const char* when) {
    FUZZ_CHECK(zfuzz::ListTree(Work()).empty(), std::string(when) + ": the work directory is not empty");
}

// Headers a message file of this size can hold.
std::int32_t HeaderBound(std::size_t size) {
    // The first 128 bytes are the packet's own block, and a begun block counts as a whole one: 188
    // bytes give (60 + 127) / 128 = 1. The test in front also keeps an empty file from wrapping
    // round in unsigned arithmetic to a huge bound.
    return size <= 128 ? 0 : static_cast<std::int32_t>((size - 128 + 127) / 128);
}

// Reads the file with the test parser instead of the engine, so the engine is not judged by its
// own reading. The parsed packet is returned for CheckIndexes.
testsupport::QwkTestPacket CheckBuilt(const std::string& file, std::int32_t count, const char* what) {
    const testsupport::QwkTestPacket p = testsupport::ParseQwkMessageFile(zfuzz::ReadFileBytes(file));
    FUZZ_CHECK(p.Error.empty(), std::string(what) + ": " + p.Error);
    FUZZ_CHECK(static_cast<std::int32_t>(p.Messages.size()) == count,
               std::string(what) + ": " + std::to_string(p.Messages.size()) + " messages, MsgCount " +
                   std::to_string(count));
    return p;
}

// A user's packet: each conference's .ndx lists the block of every
// header of that conference, in order, and no other.
void CheckIndexes(const testsupport::QwkTestPacket& p) {
    std::map<std::string, std::string> want;
    std::size_t block = 1;  // the first block is the packet's own
    for (const auto& m : p.Messages) {
        // An index record is 5 bytes: the block number as a 4-byte Microsoft binary float, then
        // one zero byte.
        const auto mbf = MbfSingle(static_cast<std::uint32_t>(block));
        want[QwkIndexFileName(m.Conference)] += std::string(reinterpret_cast<const char*>(mbf.data()), 4) + '\0';
        // The field counts the header block along with the text. A first message at block 1 with
        // "2" in the field puts the next header at block 3.
        block += std::stoul(m.BlocksField);
    }
    for (const std::string& name : zfuzz::ListTree(Work())) {
        // The length test has to come first, since size() - 4 would wrap for a shorter name.
        if (name.size() < 4 || name.compare(name.size() - 4, 4, ".ndx") != 0 || name == "personal.ndx") continue;
        // For a file that no message calls for, want[name] makes an empty entry, so an index with
        // any content fails here. Matched names are erased, and what is left afterwards is a
        // conference whose index was never written.
        FUZZ_CHECK(zfuzz::ReadFileBytes(Work() + name) == want[name], name + " does not list its headers");
        want.erase(name);
    }
    FUZZ_CHECK(want.empty(), "no index for " + (want.empty() ? std::string() : want.begin()->first));
}

}  // namespace

void FuzzSetUp() {
    ClockSetTimeZone("UTC");
    ClockFixNow(kNow);
    g_tree = std::make_unique<testsupport::DataTree>(zfuzz::Root() + "bbs/");
    testsupport::DataTree& t = *g_tree;
    t.AddMessageBase(1, "local");
    // Each reference is finished with before the next base is added; keep it so, as a list that
    // grows may move its elements.
    RecMessageBase& seven = t.AddMessageBase(2, "qwkseven", "SEVEN", kNetTypeEchomail);
    seven.QwkNetwork = 1;
    seven.QwkConference = 7;
    // The file named here is written by each run, with blank lines among its origins.
    seven.Origin.SetClean("@RANDOM=origins.txt");
    RecMessageBase& eight = t.AddMessageBase(3, "qwkeight", "EIGHT", kNetTypeEchomail);
    eight.QwkNetwork = 1;
    eight.QwkConference = 8;
    eight.Flags = kMBaseRealNames;
    eight.QwkScan = kScanForced;
    RecMessageBase& net = t.AddMessageBase(4, "netmail", "", kNetTypeNetmail);
    net.QwkNetwork = 1;
    net.QwkConference = 30;
    net.NetAddress = 2;
    RecMessageBase& news = t.AddMessageBase(12, "news", "NEWS", kNetTypeNewsgroup);
    news.Flags = kMBasePrivateOnly;
    news.AcsPost.SetClean("s255");
    t.AddMessageBase(5, "general").Name.SetClean("|09General |15chat");
    t.Config.NetAddress[1] = RecNetAddress{3, 280, 9, 0};
    t.Config.NetCrash = 1;
    t.Config.QwkMaxPacket = 200;
    t.Users.push_back(Reader());
    // Copied only after the settings above are made, since later changes to t.Config would not
    // reach the global. NativeConfigPaths then works on the copy, and the tree keeps its own form
    // for writing.
    Config = t.Config;
    NativeConfigPaths(Config);
}

void FuzzSeeds(zfuzz::Seeds& seeds) {
    using testsupport::QwkHubMessage;
    using testsupport::QwkMessageBytes;
    using testsupport::QwkMessageFile;
    using testsupport::QwkTestMessage;
    const std::string todoor = "AREA 12 a\r\nAREA 5 D\r\nAREA 99999 a\r\nRESET 5 0\r\n";
    // The length is given because the data holds zero bytes, which would otherwise end the string.
    const std::string qlr("\x02\x00\x01\x00\x00\x00\x03\x00\x02\x00\x00\x00", 12);
    // The default control byte sets both the extended and the may-post flag; "\x01" leaves only
    // the first and "\x02" only the second.
    auto add = [&](const char* name, const std::string& messages, const std::string& control = "\x03") {
        seeds.AddParts(name, {messages, todoor, qlr, control});
    };
    // Conferences 7 and 8 belong to bases of the tree, while 99 belongs to none.
    add("hub-packet",
        QwkMessageFile("Hub packet", {QwkHubMessage(7, "first"), QwkHubMessage(8, "second"), QwkHubMessage(99, "x")}));
    QwkTestMessage ext = QwkHubMessage(7, "extended");
    ext.Lines = {"From: " + std::string(30, 'F'), "To: " + std::string(40, 'T'),
                 "Subject:   A long subject of more than 25 characters ", "", "Body", "--- tear"};
    add("extended-lines", QwkMessageFile("Hub", {ext}), "\x01");
    QwkTestMessage net = QwkHubMessage(30, "netmail");
    net.To = "Bob@3:280/1";
    QwkTestMessage bare = QwkHubMessage(30, "bare");
    bare.To = "Bob@nowhere";
    add("netmail", QwkMessageFile("Hub", {net, bare}));
    QwkTestMessage letters = QwkHubMessage(7, "letters");
    letters.BlocksField = "ab";
    QwkTestMessage hex = QwkHubMessage(7, "hex");
    hex.BlocksField = "$2";
    add("bad-block-counts", QwkMessageFile("Hub", {letters, hex, QwkHubMessage(7, "next")}));
    QwkTestMessage cut = QwkHubMessage(7, "cut");
    cut.BlocksField = "5";
    add("cut-short", QwkMessageFile("Hub", {QwkHubMessage(7, "whole")}) + QwkMessageBytes(cut, 2));
    // The 60 bytes at the end are less than a header, yet HeaderBound allows one message for them.
    add("header-cut", QwkMessageFile("Hub", {QwkHubMessage(7, "x")}) + std::string(60, ' '));
    QwkTestMessage longLine = QwkHubMessage(8, "long");
    longLine.Lines = {std::string(300, 'x'), "end"};
    add("long-lines", QwkMessageFile("Hub", {longLine}));

    // A user's REP: posts and control messages.
    QwkTestMessage post = QwkHubMessage(5, "A post");
    post.To = "All";
    QwkTestMessage echo = QwkHubMessage(2, "Echo post");
    echo.Lines = {"Hello", "--- my reader", " * Origin: somewhere"};
    // The two control messages spell the addressee in different case.
    QwkTestMessage addMsg = QwkHubMessage(12, "ADD");
    addMsg.To = "TAVRINQWK";
    QwkTestMessage drop = QwkHubMessage(5, "DROP");
    drop.To = "tavrinqwk";
    QwkTestMessage news = QwkHubMessage(12, "no post access");
    add("user-rep", QwkMessageFile(std::string(kUserId) + " REP", {post, echo, addMsg, drop, news}), "\x02");
    // The first block lacks the user id, so this REP must be refused although its message is a
    // good one.
    add("user-rep-other-id", QwkMessageFile("OTHERBBS", {post}), "\x02");
    add("empty", "");
    add("first-block-only", std::string(128, ' '));
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::string> parts = zfuzz::SplitParts(data, size, kParts);
    const std::uint8_t flags = parts[kControl].empty() ? 0 : static_cast<std::uint8_t>(parts[kControl][0]);
    const bool extended = flags & 0x01;
    const bool mayPost = flags & 0x02;
    const bool upperNames = flags & 0x04;
    const std::int32_t bound = HeaderBound(parts[kMessages].size());

    // Clears what the last run left before the tree is written. The bases thus start empty, which
    // the exact message counts below depend on.
    zfuzz::ResetRoot();
    FUZZ_CHECK(g_tree->Write(), "data tree");
    FUZZ_CHECK(zfuzz::WriteFileBytes(g_tree->DataDir() + "origins.txt", "\r\nFirst origin\r\n  \r\nSecond origin\r\n"),
               "origins");
    FUZZ_CHECK(zfuzz::MakeDir(Work()), "work directory");

    // A hub's packet.
    FUZZ_CHECK(zfuzz::WriteFileBytes(Work() + (upperNames ? "MESSAGES.DAT" : "messages.dat"), parts[kMessages]),
               "messages");
    {
        TQWKEngine hub(Work(), kHubId, HubUser(), 999);
        hub.NetworkMode = true;
        hub.Extended = extended;
        FUZZ_CHECK(hub.ProcessPacket(true), "a hub packet that is there was refused");
        FUZZ_CHECK(hub.Imported >= 0 && hub.Failed >= 0 && hub.Imported + hub.Failed <= bound,
                   std::to_string(hub.Imported) + " imported and " + std::to_string(hub.Failed) +
                       " failed of at most " + std::to_string(bound));
        CheckWorkEmpty("hub import");
        const auto all = CheckAll();
        // Nothing was in the bases before, so the total must equal Imported alone; a message
        // counted as failed must not have been stored.
        FUZZ_CHECK(Total(all) == static_cast<std::size_t>(hub.Imported), "bases hold other than the imported messages");
        for (const auto& [name, msgs] : all)
            for (const Message& m : msgs) {
                FUZZ_CHECK((m.Attribute & JamAttr::Sent) != 0, name + ": a hub message not marked sent");
                bool qsrc = false;
                for (const std::string& k : m.Kludges) qsrc = qsrc || k == std::string("QSRC ") + kHubId;
                FUZZ_CHECK(qsrc, name + ": a hub message without its QSRC");
            }
    }

    // Marks reset from a qlr.dat: every listed base's messages from the
    // listed number on lose their mark.
    FUZZ_CHECK(zfuzz::WriteFileBytes(Work() + "qlr.dat", parts[kQlr]), "qlr.dat");
    {
        TQWKEngine reset(Work(), kHubId, HubUser(), 999);
        reset.NetworkMode = true;
        FUZZ_CHECK(reset.ResetExportPointers(), "ResetExportPointers");
        const auto all = CheckAll();
        for (const auto& [pos, number] : testsupport::ParseQlr(parts[kQlr])) {
            // Positions count from 1 in the order of the base list, so 2 means MessageBases[1].
            // Entries outside the list or without a positive number promise nothing, and skipping
            // them also keeps the unsigned cast below from turning a negative number into a large
            // one.
            if (number <= 0 || pos == 0 || pos > g_tree->MessageBases.size()) continue;
            const std::string name = g_tree->MessageBases[pos - 1].FileName.Str();
            for (const Message& m : all.at(name))
                if (m.Number >= static_cast<std::uint32_t>(number))
                    FUZZ_CHECK((m.Attribute & JamAttr::Sent) == 0, name + ": a mark qlr.dat resets is still set");
        }
    }
    // The reset leaves the file in place, which the result of remove confirms. It has to go now,
    // or the REP import's check for an empty work directory would find it.
    FUZZ_CHECK(std::remove((Work() + "qlr.dat").c_str()) == 0, "qlr.dat");
    const std::size_t fromHub = Total(CheckAll());

    // A user's REP with its todoor.ext.
    FUZZ_CHECK(zfuzz::WriteFileBytes(Work() + (upperNames ? "FUZZBBS.MSG" : "FUZZBBS.msg"), parts[kMessages]), "rep");
    FUZZ_CHECK(zfuzz::WriteFileBytes(Work() + (upperNames ? "TODOOR.EXT" : "todoor.ext"), parts[kToDoor]), "todoor");
    {
        TQWKEngine user(Work(), kUserId, Reader(), 5);
        user.Extended = extended;
        // Without the may-post flag only bases with an empty access string are open, so both
        // outcomes of the check are reached.
        user.AccessCheck = [mayPost](TQWKEngine&, const std::string& acs) { return mayPost || acs.empty(); };
        std::string first = parts[kMessages].substr(0, 128);
        // The id may stand anywhere in the first 128 bytes and in any case: "FUZZBBS REP" is
        // taken, "OTHERBBS" is not. An empty file has an empty first block and must be refused.
        const bool ours = UpperStr(first).find(kUserId) != std::string::npos;
        FUZZ_CHECK(user.ProcessPacket(false) == ours, "a REP taken or refused by its first block");
        FUZZ_CHECK(user.Imported >= 0 && user.Imported + user.Failed <= bound, "REP counts");
        CheckWorkEmpty("REP import");
        // Counted from the total before the REP. A message that is acted on but not stored must
        // not be in Imported.
        FUZZ_CHECK(Total(CheckAll()) == fromHub + static_cast<std::size_t>(user.Imported),
                   "bases hold other than the imported messages");
    }

    // Packets built from what is there read back whole.
    {
        TQWKEngine rep(Work(), kHubId, HubUser(), 999);
        rep.NetworkMode = true;
        rep.Extended = extended;
        FUZZ_CHECK(rep.CreatePacket(true), "building a REP");
        (void)CheckBuilt(Work() + kHubId + ".msg", rep.MsgCount, "REP");
        // Building the REP marks what it exported. Taking those marks back must let a fresh engine
        // find the same number of messages again.
        FUZZ_CHECK(rep.ResetExportPointers(), "resetting the REP's marks");
        TQWKEngine again(Work(), kHubId, HubUser(), 999);
        again.NetworkMode = true;
        FUZZ_CHECK(again.CreatePacket(true) && again.MsgCount == rep.MsgCount, "marks reset, the REP is not the same");

        TQWKEngine qwk(Work(), kUserId, Reader(), 5);
        qwk.Extended = extended;
        // Access is granted whatever the control byte says, so the may-post flag limits only the
        // import.
        qwk.AccessCheck = [](TQWKEngine&, const std::string&) { return true; };
        FUZZ_CHECK(qwk.CreatePacket(false), "building a user's packet");
        // The packet must be parsed first, as the expected indexes are worked out from its
        // messages and compared with the .ndx files still lying in the work directory.
        CheckIndexes(CheckBuilt(Work() + "messages.dat", qwk.MsgCount, "QWK"));
    }
    // Run for its checks alone: exporting and resetting marks changes the bases, and they must
    // still be valid afterwards.
    CheckAll();
    return 0;
}
