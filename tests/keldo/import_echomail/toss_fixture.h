/*
 * Builds the input of a toss run, starts the real program on it and reads back what it left on
 * disk. Echo, Net and Header fill in message and header specs that Packet turns into bytes and Put
 * drops into a directory. A test changes the records in t, calls Write, then Put, then Run. Run
 * fills log, which Logged, LineOf and Result search, while Stored, Files and Sent look at the
 * message bases, directories and outbound themselves.
 */
#pragma once
// A tree for ImportEchoMail runs by the built keldo: this system 2:250/1,
// links 2:250/10 (packet password "PW10"), 2:250/20 (ZIP bundles) and
// 2:250/30, the echo TEST linked to the first two, a netmail base, and
// packets built byte by byte dropped into the inbound.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "tests/keldo/keldo_run.h"
#include "tests/support/archivers.h"
#include "tests/support/echomail.h"
#include "tests/support/pktbuild.h"
#include "tests/support/tempdir.h"

namespace tosstest {

namespace fs = std::filesystem;
using keldotest::KeldoTree;
using testsupport::ReadFileBytes;
using testsupport::WriteFileBytes;

// The fields are zone, net, node and point, as Header reads them; point 0 is the node itself.
inline const RecNetAddress kOwn{2, 250, 1, 0};
inline const RecNetAddress kNode10{2, 250, 10, 0};
inline const RecNetAddress kNode20{2, 250, 20, 0};
inline const RecNetAddress kNode30{2, 250, 30, 0};

using testsupport::Le32;

// One echomail, its text numbered so every message is its own.
inline testsupport::PktMessageSpec Echo(const std::string& tag, int n, const std::vector<std::string>& path = {},
                                        std::uint16_t fromNode = 10) {
    // The message depends on nothing but the arguments, so two calls with the same ones give
    // identical echomail; the duplicate tests rely on this. For n = 1 the MSGID ends in 65537
    // (0x10000 + 1), in decimal. fromNode is the writing system, which need not be the one whose
    // packet carries the message.
    testsupport::PktMessageSpec m;
    m.OrigNode = fromNode;
    m.To = "All";
    m.From = "Writer " + std::to_string(n);
    m.Subject = "Message " + std::to_string(n);
    m.Text = testsupport::EchoText(
        tag, {"\x01MSGID: 2:250/" + std::to_string(fromNode) + " " + std::to_string(0x10000 + n), "Text of " +
              std::to_string(n) + ".", "", "--- test", " * Origin: test (2:250/" + std::to_string(fromNode) + ")"},
        {"250/" + std::to_string(fromNode)}, path.empty() ? std::vector<std::string>{"250/" +
              std::to_string(fromNode)} : path);
    return m;
}

inline testsupport::PktMessageSpec Net(const std::string& to, const RecNetAddress& dest, const std::string& subject,
                                       const RecNetAddress& orig = kNode10) {
    // The addresses go in twice: net and node in the message fields, and the zones only in the
    // INTL line, destination first. From 2:250/10 to 2:5/6 it reads "INTL 2:5/6 2:250/10". A TOPT
    // line follows only for a destination with a point; a point in orig is not written.
    testsupport::PktMessageSpec m;
    m.OrigNode = orig.Node;
    m.OrigNet = orig.Net;
    m.DestNode = dest.Node;
    m.DestNet = dest.Net;
    m.To = to;
    m.From = "Sender";
    m.Subject = subject;
    m.Text = "\x01INTL " + std::to_string(dest.Zone) + ":" + std::to_string(dest.Net) + "/" +
             std::to_string(dest.Node) + " " + std::to_string(orig.Zone) + ":" + std::to_string(orig.Net) + "/" +
             std::to_string(orig.Node) + "\r" + (dest.Point ? "\x01TOPT " + std::to_string(dest.Point) + "\r" : "") +
             "Netmail body.\r";
    return m;
}

inline testsupport::PktHeaderSpec Header(const RecNetAddress& from, const std::string& password,
                                         const RecNetAddress& to = kOwn) {
    testsupport::PktHeaderSpec h;
    h.OrigZone = from.Zone;
    h.OrigNet = from.Net;
    h.OrigNode = from.Node;
    h.OrigPoint = from.Point;
    h.DestZone = to.Zone;
    h.DestNet = to.Net;
    h.DestNode = to.Node;
    h.DestPoint = to.Point;
    h.Password = password;
    return h;
}

// Tests that loop over cases swap t with a tree in a second temporary directory and call SetUp
// again, then swap back at the end of the pass, before that directory's object is destroyed.
class EchoTossTest : public ::testing::Test {
protected:
    // Fills records in memory only, so a test can still alter or add some before Write. The
    // numbers 1 to 3 given to the nodes are those that Link stores. Netmail is added last because
    // one test removes it with pop_back.
    void SetUp() override {
        t.Tree.Archives.push_back(testsupport::ZipArchiver());
        t.Tree.AddEchoNode(1, kNode10).PacketPassword.SetClean("PW10");
        t.Tree.AddEchoNode(2, kNode20).ArchiveType.SetClean("ZIP");
        t.Tree.AddEchoNode(3, kNode30);
        t.Tree.AddMessageBase(1, "test", "TEST", kNetTypeEchomail).Name.SetClean("Test echo");
        t.Tree.AddMessageBase(2, "netmail", "", kNetTypeNetmail).Name.SetClean("Netmail");
    }

    std::string Msgs() const { return t.Tree.MsgsDir(); }
    std::string In() const { return t.Tree.Config.InboundPath.Str(); }
    std::string Unsecure() const { return t.Tree.Config.UnsecureInbound.Str(); }
    std::string Out() const { return t.Tree.Config.OutboundPath.Str(); }

    // Writes the tree and keldo.ini; TEST linked to `linked`.
    void Write(const std::string& section = "", const std::vector<std::int32_t>& linked = {1, 2}) {
        // An ASSERT in a helper leaves only the helper; the test itself goes on with the failure
        // recorded.
        ASSERT_TRUE(t.Write("ImportEchoMail=TRUE", "[ImportEchoMail]\r\n" + section));
        Link("test", linked);
    }
    void Link(const std::string& base, const std::vector<std::int32_t>& indexes) {
        // The link file is just the node numbers, four bytes each, so {1, 2} gives eight bytes. An
        // empty list writes an empty file.
        std::string bytes;
        for (std::int32_t i : indexes) bytes += Le32(i);
        ASSERT_TRUE(WriteFileBytes(Msgs() + base + ".lnk", bytes));
    }
    // A packet file in dir, modified at `mtime` seconds after 2020-02-18 00:00 UTC.
    void Put(const std::string& path, const std::string& bytes, int mtime = 0) {
        ASSERT_TRUE(WriteFileBytes(path, bytes));
        // Set explicitly because the inbound is tossed by file time; packets put with the same
        // mtime fall back to name order.
        SetTime(path, mtime);
    }
    static void SetTime(const std::string& path, int mtime) {
        // File times use a clock with its own epoch, hence the conversion. An mtime of 32400 is
        // 09:00 and 36000 is 10:00 that day.
        const auto when = std::chrono::system_clock::from_time_t(1581984000 + mtime);
        fs::last_write_time(path, std::chrono::file_clock::from_sys(when));
    }
    static std::string Packet(const testsupport::PktHeaderSpec& h, const std::vector<testsupport::PktMessageSpec>& m) {
        return testsupport::PktBytes(h, m);
    }

    // Runs keldo; this run's log entries (marker, text with seconds masked).
    std::vector<std::pair<char, std::string>> Run(const std::string& env = "", int expectCode = 0) {
        log.clear();
        auto r = keldotest::RunKeldo(t.Root, {"-NOSCREEN"}, keldotest::kFixedNow, env);
        // EXPECT rather than ASSERT, so the log is still collected after an unexpected exit code.
        EXPECT_EQ(r.ExitCode, expectCode) << r.Stderr;
        auto entries = keldotest::LogEntries(ReadFileBytes(t.LogPath()));
        // The log file may hold earlier runs of the same test, so the last "Startup using" entry
        // marks where this run begins. Without such an entry the whole log is taken.
        std::size_t start = 0;
        for (std::size_t i = 0; i < entries.size(); ++i)
            if (entries[i].second.rfind("Startup using", 0) == 0) start = i;
        for (std::size_t i = start; i < entries.size(); ++i)
            log.emplace_back(entries[i].first, keldotest::MaskSeconds(entries[i].second));
        return log;
    }
    bool Logged(const std::string& text) const {
        // Compares the whole text, leading spaces included, and ignores the marker.
        return std::any_of(log.begin(), log.end(), [&](const auto& e) { return e.second == text; });
    }
    // Position of the first line starting with the text; -1 when none.
    int LineOf(const std::string& prefix) const {
        for (std::size_t i = 0; i < log.size(); ++i)
            if (log[i].second.rfind(prefix, 0) == 0) return static_cast<int>(i);
        return -1;
    }
    std::string Result() const {
        // Gives the first matching line, or an empty string when the run logged none.
        for (const auto& [m, s] : log)
            if (s.rfind("Results: ", 0) == 0) return s;
        return {};
    }
    std::vector<testsupport::JamStored> Stored(const std::string& base) const {
        return testsupport::ReadJamMessages(Msgs() + base);
    }
    static std::vector<std::string> Subjects(const std::vector<testsupport::JamStored>& msgs) {
        std::vector<std::string> out;
        for (const auto& m : msgs) out.push_back(m.Subject);
        return out;
    }
    // Names of the files in dir (not directories), sorted.
    static std::vector<std::string> Files(const std::string& dir) {
        std::vector<std::string> out;
        // A missing directory counts as empty instead of making the iterator throw.
        if (!fs::is_directory(dir)) return out;
        for (const auto& e : fs::directory_iterator(dir))
            if (!e.is_directory()) out.push_back(e.path().filename().string());
        // Directory iteration has no fixed order, and the tests compare whole lists.
        std::sort(out.begin(), out.end());
        return out;
    }
    // The packets a flow file of the outbound lists, bundles unpacked.
    std::vector<testsupport::PacketMessage> Sent(const std::string& flow) {
        std::vector<testsupport::PacketMessage> out;
        const std::string text = ReadFileBytes(Out() + flow);
        std::size_t pos = 0;
        while (pos < text.size()) {
            std::size_t end = text.find("\r\n", pos);
            if (end == std::string::npos) end = text.size();
            // Skips the one character in front of the file name on a flow line.
            const std::string file = text.substr(pos + 1, end - pos - 1);
            // Goes past the end of the text when the last line has no CRLF, which ends the loop.
            pos = end + 2;
            std::vector<std::string> packets;
            if (file.size() > 4 && file.substr(file.size() - 4) == ".pkt") {
                packets.push_back(file);
            } else {
                // A directory per bundle name keeps packets of different bundles apart.
                const std::string dir = t.Root + "unzipped/" + fs::path(file).filename().string() + "/";
                fs::create_directories(dir);
                EXPECT_EQ(keldotest::RunScript(t.Root, "unzip -qo '" + file + "' -d '" + dir + "'"), 0);
                for (const auto& e : fs::directory_iterator(dir)) packets.push_back(e.path().string());
                // Sorted so that the messages come out in packet name order.
                std::sort(packets.begin(), packets.end());
            }
            for (const std::string& p : packets) {
                auto pf = testsupport::ReadPacketFile(p);
                EXPECT_EQ(pf.Status, "end of packet") << p;
                out.insert(out.end(), pf.Messages.begin(), pf.Messages.end());
            }
        }
        return out;
    }

    // Must stay declared before t, which takes its path from it during construction.
    testsupport::TempDir dir;
    KeldoTree t{dir.Path()};
    std::vector<std::pair<char, std::string>> log;
};

}  // namespace tosstest
