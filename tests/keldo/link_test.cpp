// LinkMessages run by the built keldo; the reply links read back from the
// headers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "tests/keldo/jam_raw.h"
#include "tests/keldo/keldo_run.h"
#include "tests/keldo/process_run.h"
#include "tests/support/tempdir.h"

namespace {

using keldotest::CheckBase;
using keldotest::KeldoTree;
using keldotest::LogTexts;
using keldotest::Raw;
using keldotest::RawBase;
using keldotest::ReadStored;
using testsupport::ReadFileBytes;
using testsupport::TempDir;

// A and B are two different CRCs for pairing replies with parents. N, all bits set, stands for no
// CRC: two messages that both carry N are not a pair.
constexpr std::uint32_t A = 0x0A0A0A0Au, B = 0x0B0B0B0Bu, N = 0xFFFFFFFFu;

// Links are message numbers, not positions, and 0 means none. To is the parent, First the parent's
// first reply, Next the following reply to the same parent. In a chain 13, 14, 15 below message
// 10, message 14 holds {10,0,15}.
struct Links {
    std::uint32_t To = 0, First = 0, Next = 0;
    bool operator==(const Links& o) const { return To == o.To && First == o.First && Next == o.Next; }
};

// Lets a failed comparison print the three numbers instead of raw bytes.
std::ostream& operator<<(std::ostream& os, const Links& l) {
    return os << "{" << l.To << "," << l.First << "," << l.Next << "}";
}

// A message of a case: its CRCs, the links it has, deleted or not.
struct M {
    std::uint32_t MsgId = N, Reply = N;
    Links Has{};
    bool Deleted = false;
};

// Messages are numbered upwards from baseMsgNum in list order, deleted ones included, so with base
// 10 the third entry is message 12. The expected links in the cases count on this.
RawBase Build(std::uint32_t baseMsgNum, const std::vector<M>& msgs) {
    RawBase b;
    b.BaseMsgNum = baseMsgNum;
    for (std::size_t i = 0; i < msgs.size(); ++i) {
        auto m = Raw("From", "To", "Subject " + std::to_string(i));
        m.Header.MsgIdCrc = msgs[i].MsgId;
        m.Header.ReplyCrc = msgs[i].Reply;
        m.Header.ReplyTo = msgs[i].Has.To;
        m.Header.Reply1st = msgs[i].Has.First;
        m.Header.ReplyNext = msgs[i].Has.Next;
        m.Deleted = msgs[i].Deleted;
        b.Messages.push_back(m);
    }
    return b;
}

// Links of every message (deleted ones too) by number, from the headers.
std::map<std::uint32_t, Links> StoredLinks(const std::string& stem) {
    const std::string jhr = ReadFileBytes(stem + ".jhr");
    std::map<std::uint32_t, Links> out;
    // Walks the header file itself, not the index, from the end of the 1024-byte base header. That
    // is why deleted messages and headers with a damaged index entry are seen too. A rest shorter
    // than one 76-byte header ends the walk.
    for (std::size_t off = 1024; off + 76 <= jhr.size();) {
        const std::uint32_t n = keldotest::Get32(jhr, off + 48);
        out[n] = Links{keldotest::Get32(jhr, off + 24), keldotest::Get32(jhr, off + 28), keldotest::Get32(jhr, off + 32)};
        // The field at offset 8 is the length of the subfields behind the fixed 76 bytes, so the
        // sum leads to the next header.
        off += 76 + keldotest::Get32(jhr, off + 8);
    }
    return out;
}

struct Case {
    const char* name;
    std::uint32_t baseMsgNum;
    std::vector<M> msgs;
    std::map<std::uint32_t, Links> want;  // messages whose links change
};

// Each case becomes a base of its own, named after the case. Messages missing from its want list
// must keep the links they had, so an empty list means that the run changes nothing.
std::vector<Case> Cases() {
    // In "twoids" messages 1 and 2 share an id; message 1 takes both replies and message 2 gets
    // none. In "keeps" the reply already has a parent, so even the parent's empty First stays
    // empty. In "outside" First names message 50 of a base of two: the reply gets its parent, but
    // there is no chain to join. In "bothways" message 3 is a reply to 2 and the parent of 1.
    std::vector<Case> cases = {
        {"simple", 10, {{A}, {}, {N, A}}, {{10, {0, 12, 0}}, {12, {10, 0, 0}}}},
        {"order", 10, {{A}, {}, {}, {N, A}, {N, A}, {N, A}},
         {{10, {0, 13, 0}}, {13, {10, 0, 14}}, {14, {10, 0, 15}}, {15, {10, 0, 0}}}},
        {"self", 1, {{A, A}}, {}},
        {"keeps", 1, {{A}, {B}, {N, B, {1, 0, 0}}}, {}},
        {"twoids", 1, {{A}, {A}, {N, A}, {N, A}}, {{1, {0, 3, 0}}, {3, {1, 0, 4}}, {4, {1, 0, 0}}}},
        {"deleted", 1, {{A, N, {}, true}, {N, A}, {B}, {N, B, {}, true}}, {}},
        {"appends", 1, {{A, N, {0, 2, 0}}, {N, A, {1, 0, 0}}, {N, A}}, {{2, {1, 0, 3}}, {3, {1, 0, 0}}}},
        {"outside", 1, {{A, N, {0, 50, 0}}, {N, A}}, {{2, {1, 0, 0}}}},
        {"bothways", 1, {{N, B}, {A, N}, {B, A}}, {{1, {3, 0, 0}}, {2, {0, 3, 0}}, {3, {2, 1, 0}}}},
    };
    // A chain is followed for at most 1000 steps: one whose end lies 1000
    // steps on takes the reply, one of 1001 steps does not.
    for (int steps : {1000, 1001}) {
        Case c{steps == 1000 ? "chain1000" : "chain1001", 1, {{A, N, {0, 2, 0}}}, {}};
        // The chain starts at message 2, so the given number of steps ends at steps + 2: 1000
        // steps lead to message 1002, and the new reply is 1003.
        const int tail = steps + 2;
        for (int i = 2; i <= tail; ++i)
            c.msgs.push_back({N, N, {1, 0, static_cast<std::uint32_t>(i == tail ? 0 : i + 1)}});
        c.msgs.push_back({N, A});
        // The base starts at 1, so the count of messages is also the number of the last one.
        const auto reply = static_cast<std::uint32_t>(c.msgs.size());
        // The reply learns its parent in both cases; only the link from the chain's tail depends
        // on the step limit.
        c.want[reply] = {1, 0, 0};
        if (steps == 1000) c.want[static_cast<std::uint32_t>(tail)] = {1, 0, reply};
        cases.push_back(c);
    }
    return cases;
}

class LinkTest : public ::testing::Test {
protected:
    std::string Stem(const std::string& name) const { return t.Tree.MsgsDir() + name; }
    // Adds the record and writes the message files at once. The record is returned so that a test
    // can still set its flags before the run.
    RecMessageBase& Base(const std::string& name, const RawBase& b, std::uint8_t netType = kNetTypeEchomail) {
        RecMessageBase& rec =
            t.Tree.AddMessageBase(static_cast<std::uint16_t>(t.Tree.MessageBases.size()), name, name, netType);
        // EXPECT and not ASSERT, because a fatal assertion needs a function that returns void.
        EXPECT_TRUE(b.Write(Stem(name)));
        return rec;
    }
    std::vector<std::string> Run() { return keldotest::RunLogged(t, dir.Path(), "LinkMessages=TRUE"); }
    static std::vector<std::string> LinkLines(const std::vector<std::string>& log) {
        std::vector<std::string> out;
        for (const std::string& s : log)
            if (s.rfind("    Link #", 0) == 0) out.push_back(s);
        return out;
    }
    static std::string Result(const std::vector<std::string>& log) { return keldotest::ResultLine(log); }

    // Must stay declared before the tree, whose initializer takes its path; members are built in
    // the order of declaration.
    TempDir dir;
    KeldoTree t{dir.Path()};
};

TEST_F(LinkTest, RepliesAreLinkedAsThePartsOrderGives) {
    const RawBase pair = Build(1, {{A}, {N, A}});
    Base("first", pair);  // the first record is never linked
    const auto cases = Cases();
    for (const Case& c : cases) Base(c.name, Build(c.baseMsgNum, c.msgs));
    std::map<std::string, std::map<std::uint32_t, Links>> before;
    // Taken before the run, so that links a case expects to stay are compared with what was really
    // on disk.
    for (const Case& c : cases) before[c.name] = StoredLinks(Stem(c.name));
    auto log = Run();

    std::size_t changed = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto want = before[c.name];
        for (const auto& [n, l] : c.want) want[n] = l;
        EXPECT_EQ(StoredLinks(Stem(c.name)), want);
        // One changed message means one log line and one count in the result. The cases add up to
        // 18: two for "simple", four for "order" and so on, with none for "self", "keeps" and
        // "deleted".
        changed += c.want.size();
    }
    EXPECT_EQ(StoredLinks(Stem("first"))[2], Links{});
    auto lines = LinkLines(log);
    EXPECT_EQ(lines.size(), changed);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "    Link #10 ReplyTo:0 1st:12 Next:0"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "    Link #12 ReplyTo:10 1st:0 Next:0"), lines.end());
    EXPECT_EQ(Result(log), "Results: Linked " + std::to_string(changed) + " msgs in #");
}

TEST_F(LinkTest, ASecondRunLinksNothing) {
    // An empty base takes the first place, which is never linked, so that no case falls on it.
    Base("first", RawBase{});
    for (const Case& c : Cases()) Base(c.name, Build(c.baseMsgNum, c.msgs));
    Run();
    std::vector<std::string> files;
    for (const Case& c : Cases()) files.push_back(ReadFileBytes(Stem(c.name) + ".jhr"));
    // Without this the lines of the first run would be read again as those of the second.
    std::remove(t.LogPath().c_str());
    auto log = Run();
    EXPECT_TRUE(LinkLines(log).empty());
    EXPECT_EQ(Result(log), "Results: Linked 0 msgs in #");
    std::size_t i = 0;
    // Cases() builds the same list on each call, so i stays in step with the files saved above.
    for (const Case& c : Cases()) EXPECT_EQ(ReadFileBytes(Stem(c.name) + ".jhr"), files[i++]) << c.name;
}

TEST_F(LinkTest, OnlyEchomailAndNewsBasesWithoutPrivateFlagsAreLinked) {
    const RawBase pair = Build(1, {{A}, {N, A}});
    Base("first", pair);
    Base("local", pair, kNetTypeLocal);
    Base("netmail", pair, kNetTypeNetmail);
    Base("private", pair).Flags = kMBasePrivateOnly;
    Base("privtoo", pair).Flags = kMBasePrivateToo;
    Base("news", pair, kNetTypeNewsgroup);
    Base("echo", pair);
    auto log = Run();
    for (const char* name : {"first", "local", "netmail", "private", "privtoo"})
        EXPECT_EQ(StoredLinks(Stem(name))[2], Links{}) << name;
    for (const char* name : {"news", "echo"}) {
        EXPECT_EQ(StoredLinks(Stem(name))[2], (Links{1, 0, 0})) << name;
        EXPECT_EQ(CheckBase(Stem(name)), "") << name;
    }
    // Two bases with two headers each: the parent gets its First and the reply its To.
    EXPECT_EQ(Result(log), "Results: Linked 4 msgs in #");
}

TEST_F(LinkTest, HeadersThatAreNotWhatTheirIndexNamesAreLeftAlone) {
    Base("first", RawBase{});
    // Message 2's header carries another number; message 4's index names
    // a place past the end of the file.
    Base("spoiled", Build(1, {{A}, {N, A}, {B}, {N, B}, {N, A}}));
    std::string jhr = ReadFileBytes(Stem("spoiled") + ".jhr");
    std::string jdx = ReadFileBytes(Stem("spoiled") + ".jdx");
    // An index record is 8 bytes, a CRC and then the header's offset, so this reads the offset of
    // message 2.
    const std::uint32_t second = keldotest::Get32(jdx, 8 + 4);
    // Numbers are stored low byte first, so this one byte turns number 2 into 7.
    jhr[second + 48] = 7;
    // The offset field of the fourth record becomes 0x7FFFFFF0.
    jdx.replace(3 * 8 + 4, 4, "\xF0\xFF\xFF\x7F");
    ASSERT_TRUE(testsupport::WriteFileBytes(Stem("spoiled") + ".jhr", jhr));
    ASSERT_TRUE(testsupport::WriteFileBytes(Stem("spoiled") + ".jdx", jdx));
    Run();
    const std::string after = ReadFileBytes(Stem("spoiled") + ".jhr");
    EXPECT_EQ(after.substr(second, 76), jhr.substr(second, 76));
    auto links = StoredLinks(Stem("spoiled"));
    // Message 2 drops out as a reply, so message 5, the other reply to A, becomes the first.
    EXPECT_EQ(links[1], (Links{0, 5, 0}));
    // Its only reply is message 4, which cannot be reached through the index.
    EXPECT_EQ(links[3], Links{});
    EXPECT_EQ(links[5], (Links{1, 0, 0}));
}

// The Part's pairing, literally: every pair tested, in its order.
std::map<std::uint32_t, Links> ReferenceLinks(std::uint32_t base, const std::vector<M>& msgs) {
    const std::size_t n = msgs.size();
    std::vector<Links> w(n);
    // Deleted messages start without links here; the ones they really have are put back at the
    // end.
    for (std::size_t i = 0; i < n; ++i) w[i] = msgs[i].Deleted ? Links{} : msgs[i].Has;
    auto live = [&](std::size_t i) { return !msgs[i].Deleted; };
    // p is the parent and r the reply, both positions from 0. A message is never its own parent.
    // The callers rule out N before they ask.
    auto isPair = [&](std::size_t p, std::size_t r) {
        return p != r && live(p) && live(r) && msgs[p].MsgId == msgs[r].Reply;
    };
    auto linkReply = [&](std::size_t p, std::size_t r) {
        // The first parent found keeps the reply, and so does one stored before the run.
        if (w[r].To != 0) return;
        w[r].To = base + static_cast<std::uint32_t>(p);
        if (w[p].First == 0) {
            w[p].First = base + static_cast<std::uint32_t>(r);
            return;
        }
        // Signed 64-bit, so that a number below the base gives a negative position instead of
        // wrapping round: 12 in a base starting at 40 gives -28.
        std::int64_t cur = static_cast<std::int64_t>(w[p].First) - base;
        // A chain that already begins with this reply, or leaves the base, is not touched; the
        // reply keeps the parent it was just given.
        if (cur == static_cast<std::int64_t>(r) || cur < 0 || cur >= static_cast<std::int64_t>(n)) return;
        // Looks for the end of the chain and hangs the reply there. For message 15 in "order" it
        // starts at 13, goes one step to 14, finds Next 0 and stores 15. The step limit also ends
        // a chain that runs in a circle.
        for (int steps = 0;;) {
            if (w[cur].Next == 0) {
                w[cur].Next = base + static_cast<std::uint32_t>(r);
                return;
            }
            if (++steps > 1000) return;
            cur = static_cast<std::int64_t>(w[cur].Next) - base;
            if (cur == static_cast<std::int64_t>(r) || cur < 0 || cur >= static_cast<std::int64_t>(n)) return;
        }
    };
    // Each message is first taken as a parent of all others, then as a reply. This order decides
    // which of several parents wins and how replies are chained, so it must not be changed.
    for (std::size_t j = 0; j < n; ++j) {
        if (live(j) && msgs[j].MsgId != N)
            for (std::size_t k = 0; k < n; ++k)
                if (isPair(j, k)) linkReply(j, k);
        if (live(j) && msgs[j].Reply != N)
            for (std::size_t l = 0; l < n; ++l)
                if (isPair(l, j)) linkReply(l, j);
    }
    std::map<std::uint32_t, Links> out;
    // A deleted message gets back its own links, which also drops a Next that the chain walk may
    // have set on it.
    for (std::size_t i = 0; i < n; ++i) out[base + static_cast<std::uint32_t>(i)] = live(i) ? w[i] : msgs[i].Has;
    return out;
}

TEST_F(LinkTest, TheSameLinksAsTestingEveryPair) {
    Base("first", RawBase{});
    struct Made {
        std::string name;
        std::uint32_t base;
        std::vector<M> msgs;
    };
    std::vector<Made> made;
    // A fixed seed gives the same bases on every run, so a failure can be repeated.
    std::mt19937 rng(164);
    for (int b = 0; b < 6; ++b) {
        // Bases starting at 40 as well as at 1 would show up a mix of message numbers and
        // positions.
        Made m{"random" + std::to_string(b), b % 2 ? 1u : 40u, {}};
        const std::size_t n = 150 + rng() % 150;
        // Few CRCs: many messages share one, as duplicates and collisions do.
        const std::uint32_t crcs = 3 + rng() % 20;
        auto crc = [&]() -> std::uint32_t { return rng() % 3 == 0 ? N : static_cast<std::uint32_t>(1 + rng() % crcs); };
        auto link = [&]() -> std::uint32_t {
            // One link in four is set, and it may name up to ten numbers past the last message, so
            // broken chains occur too.
            return rng() % 4 == 0 ? m.base + static_cast<std::uint32_t>(rng() % (n + 10)) : 0u;
        };
        // Values in braces are evaluated from left to right, which keeps the random draws in a
        // fixed order.
        for (std::size_t i = 0; i < n; ++i) m.msgs.push_back({crc(), crc(), {link(), link(), link()}, rng() % 10 == 0});
        Base(m.name, Build(m.base, m.msgs));
        made.push_back(m);
    }
    Run();
    for (const Made& m : made) {
        SCOPED_TRACE(m.name);
        EXPECT_EQ(StoredLinks(Stem(m.name)), ReferenceLinks(m.base, m.msgs));
    }
}

TEST_F(LinkTest, WithoutBaseListNothingIsLinked) {
    t.Tree.Skip.insert("mbases.dat");
    auto log = Run();
    EXPECT_EQ(Result(log), "Results: Linked 0 msgs in #");
}

// A stop after any header written: the base in hand is linked to its end
// (a reply linked without its parent's chain would stay outside the chain
// for good), the bases after it are untouched, the count is what was written.
TEST_F(LinkTest, AStopLinksTheBaseInHandWholeAndNoFurther) {
    // 4 headers change in "order", then 3 in "twoids".
    const std::vector<M> order = {{A}, {}, {}, {N, A}, {N, A}, {N, A}};
    const std::vector<M> twoIds = {{A}, {A}, {N, A}, {N, A}};
    const std::map<std::uint32_t, Links> orderWant = {
        {10, {0, 13, 0}}, {13, {10, 0, 14}}, {14, {10, 0, 15}}, {15, {10, 0, 0}}};
    const std::map<std::uint32_t, Links> twoWant = {{1, {0, 3, 0}}, {3, {1, 0, 4}}, {4, {1, 0, 0}}};
    Base("first", RawBase{});
    Base("order", Build(10, order));
    Base("twoids", Build(1, twoIds));
    ASSERT_TRUE(t.Write("LinkMessages=TRUE"));
    for (int k = 1; k <= 7; ++k) {
        SCOPED_TRACE(k);
        // Each round starts from unlinked bases; otherwise the round before would leave nothing to
        // link.
        ASSERT_TRUE(Build(10, order).Write(Stem("order")));
        ASSERT_TRUE(Build(1, twoIds).Write(Stem("twoids")));
        const std::string twoBefore = ReadFileBytes(Stem("twoids") + ".jhr");
        auto want = StoredLinks(Stem("order"));
        for (const auto& [n, l] : orderWant) want[n] = l;
        auto twoLinked = StoredLinks(Stem("twoids"));
        for (const auto& [n, l] : twoWant) twoLinked[n] = l;

        const auto log = keldotest::RunStoppedAfter(t, dir.Path(), k);
        EXPECT_EQ(StoredLinks(Stem("order")), want);
        // Up to k = 4 the stop falls within "order", whose fourth header is its last, so "twoids"
        // must not change by a byte. From 5 on it falls within "twoids", which is then finished as
        // well.
        if (k <= 4)
            EXPECT_EQ(ReadFileBytes(Stem("twoids") + ".jhr"), twoBefore);
        else
            EXPECT_EQ(StoredLinks(Stem("twoids")), twoLinked);
        EXPECT_EQ(CheckBase(Stem("order")), "");
        EXPECT_EQ(CheckBase(Stem("twoids")), "");
        EXPECT_EQ(Result(log), std::string("Results: Linked ") + (k <= 4 ? "4" : "7") + " msgs in #");
    }
}

// A header that cannot be written ends that base there; the next base is
// linked, only the written links count, and the process ends with a warning.
TEST_F(LinkTest, AHeaderThatCannotBeWrittenEndsTheProcessWithAWarning) {
    const std::vector<M> order = {{A}, {}, {}, {N, A}, {N, A}, {N, A}};
    const std::vector<M> twoIds = {{A}, {A}, {N, A}, {N, A}};
    Base("first", RawBase{});
    Base("order", Build(10, order));
    Base("twoids", Build(1, twoIds));
    ASSERT_TRUE(t.Write("LinkMessages=TRUE"));
    const std::string orderBefore = ReadFileBytes(Stem("order") + ".jhr");
    auto twoLinked = StoredLinks(Stem("twoids"));
    for (const auto& [n, l] : std::map<std::uint32_t, Links>{{1, {0, 3, 0}}, {3, {1, 0, 4}}, {4, {1, 0, 0}}})
        twoLinked[n] = l;

    const auto r = keldotest::RunKeldo(dir.Path(), {"-NOSCREEN"}, keldotest::kFixedNow,
                                       "ZBL_FAULT=write:1:101@order.jhr ");
    // The failed write shows in the log only; the exit code stays 0.
    EXPECT_EQ(r.ExitCode, 0) << r.Stderr;
    const auto log = keldotest::LogTexts(ReadFileBytes(t.LogPath()));
    EXPECT_TRUE(keldotest::HasLine(log, "    Cannot write header #10 (101)"));
    // Message 10 is the first header to change in "order", so its failure leaves the whole file as
    // it was.
    EXPECT_EQ(ReadFileBytes(Stem("order") + ".jhr"), orderBefore);
    EXPECT_EQ(StoredLinks(Stem("twoids")), twoLinked);
    // The three links of "twoids"; the failed one in "order" is not counted.
    EXPECT_EQ(Result(log), "Results: Linked 3 msgs in #");
    EXPECT_TRUE(keldotest::HasLine(log, "Status: WARNING"));
}

}  // namespace
