#pragma once
// Two systems running the built keldo with binkd between them, as two
// sysops would: A (2:250/1) and B (2:250/2) know each other and exchange
// ZIP bundles; B has a third link C (2:250/3) that takes plain packets and
// is only read from B's outbound. B's binkd is the server, A's binkd polls.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "lib/platform/process.h"
#include "tests/keldo/keldo_run.h"
#include "tests/support/archivers.h"
#include "tests/support/binkd.h"
#include "tests/support/echomail.h"
#include "tests/support/tempdir.h"

namespace twosystems {

namespace fs = std::filesystem;
using testsupport::BinkdNode;
using testsupport::BinkdPair;
using testsupport::BinkdSide;
using testsupport::PacketFile;
using testsupport::ReadFileBytes;
using testsupport::WriteFileBytes;

inline const RecNetAddress kA{2, 250, 1, 0};
inline const RecNetAddress kB{2, 250, 2, 0};
inline const RecNetAddress kC{2, 250, 3, 0};
inline const char* const kEcho = "TWO.SYSTEMS";
inline const char* const kSecondEcho = "SECOND.ECHO";
inline const char* const kPacketPassword = "TWOSYS";
inline const char* const kAreaFixPassword = "FIXIT";

using testsupport::Le32;

// The plain files of a directory, sorted; none when it is missing.
inline std::vector<std::string> Names(const std::string& dir) {
    std::vector<std::string> out;
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) return out;
    for (const auto& e : fs::directory_iterator(dir, ec))
        if (e.is_regular_file()) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// Looks at the directory until `done` holds for its names or the deadline
// passes; the names seen last.
inline std::vector<std::string> WaitForNames(const std::string& dir,
                                             const std::function<bool(const std::vector<std::string>&)>& done,
                                             int seconds = 30) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (;;) {
        std::vector<std::string> names = Names(dir);
        if (done(names) || std::chrono::steady_clock::now() >= deadline) return names;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

inline bool EndsWith(const std::string& s, const std::string& tail) {
    if (s.size() < tail.size()) return false;
    std::string end = s.substr(s.size() - tail.size());
    std::transform(end.begin(), end.end(), end.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return end == tail;
}

// The files a flow file lists for sending and deleting ("^" + path).
inline std::vector<std::string> FlowListed(const std::string& flow) {
    std::vector<std::string> out;
    const std::string text = ReadFileBytes(flow);
    for (std::size_t pos = 0; pos < text.size();) {
        std::size_t end = text.find("\r\n", pos);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(pos, end - pos);
        EXPECT_EQ(line.substr(0, 1), "^") << flow << ": " << line;
        if (line.size() > 1) out.push_back(line.substr(1));
        pos = end + 2;
    }
    return out;
}

// One system: its keldo tree, written below root.
struct System {
    explicit System(const std::string& root) : Root(root), Keldo(root) {
        // An outbound named after the domain: the layout binkd shares.
        Keldo.Tree.Config.OutboundPath.SetClean(root + "fidonet/");
        Keldo.Tree.Archives.push_back(testsupport::ZipArchiver());
    }
    std::string Root;
    keldotest::KeldoTree Keldo;

    testsupport::DataTree& Tree() { return Keldo.Tree; }
    std::string Msgs() const { return Keldo.Tree.MsgsDir(); }
    std::string Inbound() const { return Keldo.Tree.Config.InboundPath.Str(); }
    std::string Outbound() const { return Keldo.Tree.Config.OutboundPath.Str(); }

    void Link(const std::string& base, const std::vector<std::int32_t>& indexes) const {
        std::string bytes;
        for (std::int32_t i : indexes) bytes += Le32(i);
        ASSERT_TRUE(WriteFileBytes(Msgs() + base + ".lnk", bytes));
    }
    std::vector<std::int32_t> Links(const std::string& base) const {
        const std::string bytes = ReadFileBytes(Msgs() + base + ".lnk");
        std::vector<std::int32_t> out;
        for (std::size_t i = 0; i + 4 <= bytes.size(); i += 4) {
            std::uint32_t v = 0;
            for (int k = 3; k >= 0; --k) v = (v << 8) | static_cast<unsigned char>(bytes[i + k]);
            out.push_back(static_cast<std::int32_t>(v));
        }
        return out;
    }
    void Put(const std::string& base, const std::vector<testsupport::JamMessageSpec>& msgs) const {
        ASSERT_TRUE(testsupport::WriteJamMessages(Msgs() + base, msgs, Root + "temputil/"));
    }
    std::vector<testsupport::JamStored> Read(const std::string& base) const {
        return testsupport::ReadJamMessages(Msgs() + base);
    }

    // Runs keldo as cron would; this run's log texts.
    std::vector<std::string> Run() const {
        auto r = keldotest::RunKeldo(Root, {"-NOSCREEN"});
        EXPECT_EQ(r.ExitCode, 0) << r.Stdout << r.Stderr << ReadFileBytes(Keldo.LogPath());
        const auto texts = keldotest::LogTexts(ReadFileBytes(Keldo.LogPath()));
        std::size_t start = 0;
        for (std::size_t i = 0; i < texts.size(); ++i)
            if (texts[i].rfind("Startup using", 0) == 0) start = i;
        std::vector<std::string> out;
        for (std::size_t i = start; i < texts.size(); ++i) out.push_back(keldotest::MaskSeconds(texts[i]));
        return out;
    }
};

inline bool Has(const std::vector<std::string>& lines, const std::string& text) {
    return std::find(lines.begin(), lines.end(), text) != lines.end();
}
// A line that starts with the text ("Results: ..." ends with its time).
inline bool HasStart(const std::vector<std::string>& lines, const std::string& text) {
    for (const auto& l : lines)
        if (l.rfind(text, 0) == 0) return true;
    return false;
}
inline std::string Join(const std::vector<std::string>& lines) {
    std::string s;
    for (const auto& l : lines) s += l + "\n";
    return s;
}

class TwoSystemsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(fs::exists(testsupport::kBinkdProgram)) << "binkd is installed by the test script";
        ASSERT_TRUE(fs::exists(testsupport::kUnzipProgram)) << "unzip is installed by the test script";
        // A: an echo linked to B, a netmail base; B is also its route to C.
        RecEchoNode& toB = a.Tree().AddEchoNode(1, kB);
        toB.ArchiveType.SetClean("ZIP");
        toB.PacketPassword.SetClean(kPacketPassword);
        toB.RouteList.SetClean("2:250/3");
        a.Tree().AddMessageBase(1, "twosys", kEcho, kNetTypeEchomail).Name.SetClean("Two systems");
        a.Tree().AddMessageBase(2, "netmail", "", kNetTypeNetmail).Name.SetClean("Netmail");

        // B: the echo linked to A and C, a second echo A is not linked to.
        b.Tree().Config.NetAddress[0] = kB;
        RecEchoNode& toA = b.Tree().AddEchoNode(1, kA);
        toA.ArchiveType.SetClean("ZIP");
        toA.PacketPassword.SetClean(kPacketPassword);
        toA.AreaFixPassword.SetClean(kAreaFixPassword);
        b.Tree().AddEchoNode(2, kC);
        b.Tree().AddMessageBase(1, "twosys", kEcho, kNetTypeEchomail).Name.SetClean("Two systems");
        b.Tree().AddMessageBase(2, "netmail", "", kNetTypeNetmail).Name.SetClean("Netmail");
        b.Tree().AddMessageBase(3, "second", kSecondEcho, kNetTypeEchomail).Name.SetClean("Second echo");
    }

    // Writes both trees with their keldo.ini and links, and the mailers'
    // configs.
    void WriteSystems(const std::string& aKeys, const std::string& bKeys) {
        ASSERT_TRUE(a.Keldo.Write(aKeys));
        ASSERT_TRUE(b.Keldo.Write(bKeys));
        a.Link("twosys", {1});
        b.Link("twosys", {1, 2});
        b.Link("second", {2});
        BinkdNode na{"2:250/1", "fidonet", a.Outbound(), a.Inbound()};
        BinkdNode nb{"2:250/2", "fidonet", b.Outbound(), b.Inbound()};
        pair = std::make_unique<BinkdPair>(dir.Path(), na, nb);
    }

    // One session: A's binkd calls B's, which is up for that session only.
    void Session() {
        ASSERT_TRUE(pair->StartServer(BinkdSide::B)) << pair->Log(BinkdSide::B);
        ASSERT_EQ(pair->Poll(BinkdSide::A), 0) << pair->Log(BinkdSide::A);
        pair->StopServer(BinkdSide::B);
    }

    // Every packet of a file: a .pkt read as it is, a bundle unpacked by
    // unzip into a directory of its own.
    std::vector<PacketFile> Packets(const std::string& file) {
        std::vector<PacketFile> out;
        if (EndsWith(file, ".pkt") || EndsWith(file, ".out")) {
            out.push_back(testsupport::ReadPacketFile(file));
            return out;
        }
        const std::string to = dir.Path() + "unzipped/" + std::to_string(++unzipped_) + "/";
        fs::create_directories(to);
        EXPECT_EQ(keldotest::RunScript(dir.Path(), "unzip -qo " + ShellQuote(file) + " -d " + ShellQuote(to)), 0)
            << file;
        for (const std::string& n : Names(to)) out.push_back(testsupport::ReadPacketFile(to + n));
        return out;
    }

    testsupport::TempDir dir;
    System a{dir.Path() + "a/"};
    System b{dir.Path() + "b/"};
    std::unique_ptr<BinkdPair> pair;

private:
    int unzipped_ = 0;
};

// Messages that A's users write.
inline testsupport::JamMessageSpec EchoFromA() {
    testsupport::JamMessageSpec m;
    m.From = "Sam Sysop";
    m.To = "All";
    m.Subject = "Across two systems";
    m.Kludges = {"\x01MSGID: 2:250/1 5e4c0001"};
    m.Lines = {"Posted on A, tossed on B, passed on to C.", "", "Sam"};
    return m;
}

inline testsupport::JamMessageSpec NetmailFromA(const RecNetAddress& dest, const std::string& to,
                                                const std::string& subject, std::vector<std::string> lines) {
    testsupport::JamMessageSpec m;
    m.MailType = 2;
    m.Attribute = 0x1 | 0x4;  // Local, Private
    m.From = "Sam Sysop";
    m.To = to;
    m.Subject = subject;
    m.Orig = kA;
    m.Dest = dest;
    m.Lines = std::move(lines);
    return m;
}

}  // namespace twosystems
