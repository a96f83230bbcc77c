#pragma once
// A data tree with three linked nodes and an echomail and a netmail base,
// made the loaded configuration; the run's temporary directory; the
// writer's log lines collected.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bbs/access/access.h"
#include "bbs/data/config.h"
#include "bbs/echomail/export.h"
#include "bbs/jam/openbase.h"
#include "lib/files/files.h"
#include "lib/platform/clock.h"
#include "lib/platform/faults.h"
#include "tests/support/datatree.h"
#include "tests/support/echomail.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/pktbuild.h"
#include "tests/support/tempdir.h"

namespace echotest {

// 16 Feb 2020 12:00:00 UTC, a Sunday.
inline constexpr std::int64_t kSundayNoon = 1581854400;

inline const RecNetAddress kOwn{2, 250, 1, 0};
inline const RecNetAddress kNode1{2, 250, 10, 0};
inline const RecNetAddress kNode2{2, 250, 20, 0};
inline const RecNetAddress kNode3{2, 251, 5, 0};

using testsupport::LogLine;

class EchoMailTest : public testsupport::EngineTest {
protected:
    EchoMailTest() : EngineTest(kSundayNoon) {}

    void SetUp() override {
        EngineTest::SetUp();
        tree.AddEchoNode(1, kNode1);
        tree.AddEchoNode(2, kNode2).PacketPassword.SetClean("PW2");
        tree.AddEchoNode(3, kNode3);
        tree.AddMessageBase(1, "test", "TEST", kNetTypeEchomail);
        tree.AddMessageBase(2, "netmail", "", kNetTypeNetmail);
    }
    void TearDown() override {
        jam.reset();
        EngineTest::TearDown();
    }

    // Writes the tree, loads its configuration and the links; links the
    // echomail base to `linked`.
    void WriteTree(const std::vector<std::int32_t>& linked = {1, 2, 3}) {
        EngineTest::WriteTree();
        if (HasFatalFailure()) return;
        for (std::int32_t index : linked) WriteLink(Base(), index);
        LoadEchoMailLinks(links, "0a0b0c0d", {});
        writer = TEchoMailWriter(TempDir(), Logger());
    }
    // Appends an index to a base's .lnk file, duplicates too.
    static void WriteLink(const RecMessageBase& base, std::int32_t index) {
        std::string bytes = testsupport::ReadFileBytes(NodeLinkFileName(base));
        bytes.append(reinterpret_cast<const char*>(&index), 4);
        ASSERT_TRUE(testsupport::WriteFileBytes(NodeLinkFileName(base), bytes));
    }

    const RecMessageBase& Base(std::size_t i = 0) const { return tree.MessageBases[i]; }
    std::string BasePath(std::size_t i = 0) const { return Base(i).Path.Str() + Base(i).FileName.Str(); }

    // Writes the message into the base and opens the base on it.
    void Put(const testsupport::JamMessageSpec& m, std::size_t base = 0) {
        ASSERT_TRUE(testsupport::WriteJamMessages(BasePath(base), {m}, TempDir()));
        jam.reset();
        ASSERT_EQ(OpenMessageBase(jam, Base(base), TempDir(), false), 0);
        jam->SeekMessage(jam->HighMessage());
        jam->ReadHeader();
        ASSERT_EQ(jam->IoStatus, 0);
    }
    testsupport::JamMessageSpec Echo(const std::string& subject = "Hi") const {
        testsupport::JamMessageSpec m;
        m.Subject = subject;
        m.Kludges = {"\x01MSGID: 2:250/1 11223344"};
        m.Lines = {"Hello there.", "", "Bye."};
        return m;
    }
    testsupport::JamMessageSpec Net(const RecNetAddress& dest) const {
        testsupport::JamMessageSpec m;
        m.MailType = 2;
        m.Attribute = JamAttr::Local | JamAttr::Private;
        m.To = "Bob";
        m.Dest = dest;
        m.Lines = {"Private words."};
        return m;
    }

    TEchoMailLinkRec& Link(std::int32_t index) {
        for (auto& l : links)
            if (l.Node.Index == index) return l;
        throw std::runtime_error("no link");
    }
    // The link's temporary packets, closed, as bytes.
    std::vector<std::string> Packets(std::int32_t index) {
        TEchoMailLinkRec& l = Link(index);
        CloseLinkPacket(l);
        std::vector<std::string> out;
        for (const auto& p : l.Packets) out.push_back(testsupport::ReadFileBytes(TempDir() + p.FileName));
        return out;
    }

    TEchoMailLinks links;
    std::unique_ptr<TJamBase> jam;
    TEchoMailWriter writer{"", {}};
};

}  // namespace echotest
