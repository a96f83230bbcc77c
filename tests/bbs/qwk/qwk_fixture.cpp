/*
 * Prepares and inspects the message bases that the QWK tests run on. A test changes the tree in
 * memory, calls Commit to write it and load the global Config, and only then posts messages or
 * creates an engine. Posting and reading go through the JAM classes directly, so results are
 * checked without the engine. SetUp fixes time zone and clock, and TearDown undoes both.
 */
#include "tests/bbs/qwk/qwk_fixture.h"

#include <memory>

#include "bbs/data/config.h"
#include "bbs/jam/jam.h"
#include "bbs/jam/openbase.h"
#include "lib/files/files.h"
#include "lib/platform/clock.h"
#include "lib/platform/faults.h"

namespace qwktest {

bool Stored::Sent() const { return (Attribute & JamAttr::Sent) != 0; }

// Joins the two parts without a separator, so the path must already end in one.
std::string BasePath(const RecMessageBase& base) { return base.Path.Str() + base.FileName.Str(); }

void PostMessages(const std::string& basePath, const std::vector<Msg>& messages) {
    std::unique_ptr<TJamBase> jam;
    // A failed ASSERT leaves only this function; the calling test goes on.
    ASSERT_EQ(OpenMessageBasePath(jam, basePath, "/nonexistent/", true), 0);
    for (const Msg& m : messages) {
        jam->StartNewMessage();
        jam->SetMailType(JamMailType::Echo);
        jam->SetLocal(true);
        jam->SetPrivate(m.Private);
        jam->SetSent(m.Sent);
        jam->SetDate(m.Date);
        jam->SetFrom(m.From);
        jam->SetTo(m.To);
        jam->SetSubject(m.Subject);
        jam->SetReplyTo(m.ReplyTo);
        for (const std::string& k : m.Kludges) jam->AddControlLine("\x01" + k);
        for (const std::string& line : m.Lines) jam->AddTextLine(line);
        ASSERT_EQ(jam->WriteMessage(-1), 0);
    }
    jam->Close();
}

std::vector<Stored> ReadMessages(const std::string& basePath) {
    std::vector<Stored> out;
    std::unique_ptr<TJamBase> jam;
    // A base that cannot be opened gives an empty list, the same result as a base without
    // messages.
    if (OpenMessageBasePath(jam, basePath, "/nonexistent/", false) != 0) return out;
    for (jam->SeekMessage(1); jam->MessageFound(); jam->NextLiveMessage()) {
        jam->ReadHeader();
        Stored s;
        s.Number = jam->GetMessageNumber();
        s.From = jam->GetFrom();
        s.To = jam->GetTo();
        s.Subject = jam->GetSubject();
        s.Date = jam->GetDate();
        s.Attribute = jam->Header().Attribute;
        s.Orig = jam->GetOrigAddress();
        s.Dest = jam->GetDestAddress();
        jam->StartText();
        while (!jam->EndOfText()) {
            std::string line;
            jam->NextTextLine(line, 1000);
            // Control lines and text share one stream; the leading byte 1 tells them apart and is
            // removed here.
            if (!line.empty() && line[0] == '\x01')
                s.Kludges.push_back(line.substr(1));
            else
                s.Lines.push_back(line);
        }
        out.push_back(s);
    }
    jam->Close();
    return out;
}

void QwkTest::SetUp() {
    ClockSetTimeZone("UTC");
    ClockFixNow(kNow);
    work = tmp.Path() + "tempqwk/";
}

void QwkTest::TearDown() {
    // An armed fault that never fired would otherwise strike in the next test.
    FaultClearAll();
    ClockReleaseNow();
    ClockSetTimeZone("");
}

void QwkTest::Commit() {
    ASSERT_TRUE(tree.Write());
    // Config is a copy, so converting its paths leaves the tree unchanged.
    Config = tree.Config;
    NativeConfigPaths(Config);
    ASSERT_TRUE(CreateDirPath(work));
}

void QwkTest::AddNetworkBases() {
    // Has to come first: the first record never takes part in network packets.
    tree.AddMessageBase(1, "local");
    RecMessageBase& a = tree.AddMessageBase(2, "qwkseven", "SEVEN", kNetTypeEchomail);
    a.QwkNetwork = 1;
    a.QwkConference = 7;
    RecMessageBase& b = tree.AddMessageBase(3, "qwkeight", "EIGHT", kNetTypeEchomail);
    b.QwkNetwork = 1;
    b.QwkConference = 8;
}

RecUser QwkTest::NetworkUser() const {
    RecUser u{};
    u.Handle.SetClean("hublogin");
    u.QwkNetwork = 1;
    return u;
}

std::unique_ptr<TQWKEngine> QwkTest::NetworkEngine(bool extended) const {
    auto e = std::make_unique<TQWKEngine>(work, kPacketId, NetworkUser(), 999);
    e->NetworkMode = true;
    e->Extended = extended;
    return e;
}

}  // namespace qwktest
