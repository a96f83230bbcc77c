/*
 * Checks the FidoNet helpers: addresses as text and as a number, the choice of own address and
 * route, and the names of outbound directories, flow files, bundles and time serials. Most tests
 * are tables of cases run through one function, with the address or input printed when a case
 * fails. Functions that depend on the own addresses or paths read them from the global Config, so
 * those tests use FidoTest, which clears it around each test, and fill in what they need before
 * the call. The time serial tests fix the clock and set the zone to UTC, and must release both at
 * the end.
 */
#include "bbs/fido/fido.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "bbs/data/config.h"
#include "lib/platform/clock.h"
#include "tests/support/tempdir.h"

namespace {

RecNetAddress A(std::uint16_t z, std::uint16_t n, std::uint16_t f, std::uint16_t p = 0) {
    RecNetAddress a{};
    a.Zone = z;
    a.Net = n;
    a.Node = f;
    a.Point = p;
    return a;
}

// Prints the point even when it is 0, and does not use AddrToStr, so a failure message does not
// depend on the function under test.
std::string Show(const RecNetAddress& a) {
    return std::to_string(a.Zone) + ":" + std::to_string(a.Net) + "/" + std::to_string(a.Node) + "." +
           std::to_string(a.Point);
}

// Own address i (1-based) with its domain and default-zone flag.
void SetAka(int i, const RecNetAddress& a, const std::string& domain, bool defaultZone) {
    Config.NetAddress[i - 1] = a;
    Config.NetDomain[i - 1].SetClean(domain);
    Config.NetDefaultZone[i - 1] = defaultZone ? 1 : 0;
}

// Config is global to the whole program. Clearing it on both sides keeps own addresses from one
// test out of the next, including tests that do not use this fixture.
class FidoTest : public ::testing::Test {
protected:
    void SetUp() override { Config = RecConfig{}; }
    void TearDown() override { Config = RecConfig{}; }
};

// A point of 0 is left out even when the point is asked for: 1:2/3 and not 1:2/3.0.
TEST(AddrText, Formats) {
    struct Case {
        RecNetAddress addr;
        bool withPoint;
        const char* text;
    } cases[] = {
        {A(1, 2, 3), true, "1:2/3"},
        {A(2, 250, 7, 4), true, "2:250/7.4"},
        {A(2, 250, 7, 4), false, "2:250/7"},
        {A(0, 0, 0), true, "0:0/0"},
        {A(65535, 65535, 65535, 65535), true, "65535:65535/65535.65535"},
        {A(65535, 65535, 65535, 65535), false, "65535:65535/65535"},
    };
    for (const auto& c : cases) EXPECT_EQ(AddrToStr(c.addr, c.withPoint), c.text) << Show(c.addr);
}

// Zone, net and node with their separators in the right order are required; the rest is lenient. A
// name before the address and a domain after it are skipped, blanks around numbers are ignored,
// and a part that is no number or is out of range becomes 0.
TEST(AddrText, ParsesAndRefuses) {
    struct Case {
        const char* text;
        bool ok;
        RecNetAddress want;
    } cases[] = {
        {"2:250/7", true, A(2, 250, 7)},
        {"2:250/7.4", true, A(2, 250, 7, 4)},
        {"2:250/7@fidonet", true, A(2, 250, 7)},
        {"2:250/7.4@fidonet", true, A(2, 250, 7, 4)},
        {"Sysop Name@2:250/7", true, A(2, 250, 7)},
        {"a@b@1:2/3.4@dom", true, A(1, 2, 3, 4)},
        {"65535:65535/65535.65535", true, A(65535, 65535, 65535, 65535)},
        {" 2 : 250 / 7 ", true, A(2, 250, 7)},
        {"2:250/7.", true, A(2, 250, 7)},
        {"x:y/z.w", true, A(0, 0, 0, 0)},
        // Out of range never wraps onto another node.
        {"70000:1/1", true, A(0, 1, 1)},
        {"1:65536/1.2", true, A(1, 0, 1, 2)},
        {"-1:1/1", true, A(0, 1, 1)},
        {"2:250", false, {}},
        {"250/7:2", false, {}},
        {"2/250", false, {}},
        {"", false, {}},
        {"@", false, {}},
        {"2:250/7", true, A(2, 250, 7)},
    };
    for (const auto& c : cases) {
        // Filled with nines so that a refused text can be seen to leave the caller's address
        // untouched.
        RecNetAddress got = A(9, 9, 9, 9);
        EXPECT_EQ(StrToAddr(c.text, got), c.ok) << c.text;
        RecNetAddress want = c.ok ? c.want : A(9, 9, 9, 9);
        EXPECT_TRUE(AddrEqual(got, want)) << c.text << " gave " << Show(got);
    }
}

TEST(AddrText, RoundTripOfTheLongest) {
    RecNetAddress a = A(65535, 65535, 65535, 65535), b{};
    std::string t = AddrToStr(a, true);
    // Four numbers of five digits and three separators make 23 characters, the longest text an
    // address can have.
    EXPECT_EQ(t.size(), kAddrTextMax);
    ASSERT_TRUE(StrToAddr(t, b));
    EXPECT_TRUE(AddrEqual(a, b));
}

TEST(AddrNum, PointLivesInTheTopBits) {
    RecNetAddress a = A(1, 2, 3, 4);
    // Sixteen bits each, from the top: point 4, node 3, net 2, zone 1. An address without a point
    // therefore stays below 2^48, and even the smallest point lies above it, as the two
    // comparisons below check.
    EXPECT_EQ(AddrToNum(a), 0x0004000300020001ull);
    EXPECT_TRUE(AddrEqual(NumToAddr(0x0004000300020001ull), a));
    EXPECT_LE(AddrToNum(A(65535, 65535, 65535, 0)), (1ull << 48) - 1);
    EXPECT_GT(AddrToNum(A(0, 0, 0, 1)), (1ull << 48) - 1);
    EXPECT_FALSE(AddrEqual(A(1, 2, 3, 4), A(1, 2, 3, 5)));
}

// An own address in the zone itself comes first, the earliest entry winning. Failing that, zones 1
// to 6 accept an own address in another of these six, so zone 3 gets 2:250/7. Zone 0 must give the
// default, or it would match the empty entries of the table.
TEST_F(FidoTest, AkaForZone) {
    SetAka(1, A(21, 1, 100), "fsxnet", false);
    SetAka(2, A(2, 250, 7), "fidonet", true);
    SetAka(3, A(2, 250, 8), "fidonet", true);
    const RecNetAddress def = A(99, 1, 1);
    struct Case {
        std::uint16_t zone;
        RecNetAddress want;
    } cases[] = {
        {2, A(2, 250, 7)},   // first of two in the zone
        {21, A(21, 1, 100)},
        {3, A(2, 250, 7)},   // zones 1 to 6 stand in for each other
        {1, A(2, 250, 7)},
        {7, def},
        {0, def},  // unused entries are zone 0
    };
    for (const auto& c : cases) EXPECT_TRUE(AddrEqual(FindAkaForZone(def, c.zone), c.want)) << c.zone;

    Config = RecConfig{};
    SetAka(1, A(21, 1, 100), "fsxnet", false);
    // The one own address is in zone 21, which does not stand in for zone 1, so the default comes
    // back.
    EXPECT_TRUE(AddrEqual(FindAkaForZone(def, 1), def));
}

TEST(RouteList, Masks) {
    struct Case {
        const char* list;
        RecNetAddress addr;
        bool match;
    } cases[] = {
        {"2:*", A(2, 250, 7), true},
        {"2:*", A(2, 280, 1, 3), true},
        {"2:*", A(1, 250, 7), false},
        {"1:*!1:123/*", A(1, 5, 1), true},
        {"1:*!1:123/*", A(1, 123, 4), false},
        {"1:250/*!1:250/7", A(1, 250, 8), true},
        {"1:250/*!1:250/7", A(1, 250, 7), false},
        {"1:250/*!1:250/7", A(1, 250, 7, 1), false},
        {"1:250/*!1:250/7!1:250/8", A(1, 250, 8), false},
        {"1:250/*!1:250/7!1:250/8", A(1, 250, 9), true},
        {"1:250/7.0", A(1, 250, 7), true},
        {"1:250/7.0", A(1, 250, 7, 1), false},
        {"1:250/7", A(1, 250, 7, 1), true},
        {"1:250", A(1, 250, 3), true},
        {"1:", A(1, 77, 3, 2), true},
        {"3:* 2:*", A(2, 1, 1), true},
        {"  3:*   ", A(3, 1, 1), true},
        {"3:*  2:*", A(2, 1, 1), false},  // a second blank is an empty token: the check ends
        {"*", A(5, 6, 7, 8), true},
        {"", A(2, 250, 7), false},
        {"   ", A(2, 250, 7), false},
        {"2:250/x", A(2, 250, 0), true},  // junk reads as 0
        {"2:250/x", A(2, 250, 7), false},
        // A blank before "!" stays in the mask, whose last part is then no "*".
        {"1:250/* !1:250/7", A(1, 250, 8), false},
    };
    for (const auto& c : cases) EXPECT_EQ(CheckRouteList(c.list, c.addr), c.match) << c.list << " " << Show(c.addr);
}

TEST_F(FidoTest, OutboundDirectories) {
    Config.OutboundPath.Set("/bbs/outbound/");
    SetAka(1, A(2, 250, 7), "Fidonet", true);
    SetAka(2, A(21, 1, 100), "fsxnet", false);
    struct Case {
        RecNetAddress addr;
        const char* domain;
        const char* dir;
    } cases[] = {
        {A(2, 280, 1), "FIDONET", "/bbs/outbound/"},
        {A(2, 280, 1, 5), "fidonet", "/bbs/outbound/01180001.pnt/"},
        {A(3, 1, 1), "Fidonet", "/bbs/fidonet.003/"},
        {A(3, 10, 20, 1), "Fidonet", "/bbs/fidonet.003/000a0014.pnt/"},
        {A(21, 1, 2), "fsxNet", "/bbs/fsxnet.015/"},
        {A(2, 280, 1), "othernet", "/bbs/othernet.002/"},
        {A(4095, 1, 1), "Fidonet", "/bbs/fidonet.fff/"},
        {A(4096, 1, 1), "Fidonet", "/bbs/fidonet.1000/"},
    };
    for (const auto& c : cases) {
        RecEchoNode n{};
        n.Address = c.addr;
        n.Domain.SetClean(c.domain);
        EXPECT_EQ(NodeOutboundDirectory(n), c.dir) << Show(c.addr) << "@" << c.domain;
    }

    // The last part of the path is what gets replaced, with or without a closing slash.
    // Backslashes come out as slashes.
    struct Outbound {
        const char* outbound;
        const char* dir;
    } outbounds[] = {
        {"/outbound/", "/fidonet.003/"},
        {"/bbs/outbound", "/bbs/fidonet.003/"},
        {"c:\\bbs\\outbound\\", "c:/bbs/fidonet.003/"},
        {"outbound/", "fidonet.003/"},  // relative: beside it, not in the root
    };
    for (const auto& o : outbounds) {
        Config.OutboundPath.Set(o.outbound);
        RecEchoNode n{};
        n.Address = A(3, 1, 1);
        n.Domain.SetClean("fidonet");
        EXPECT_EQ(NodeOutboundDirectory(n), o.dir) << o.outbound;
    }
}

// Each refusal breaks one condition: zone 3 has an own address but not the flag, and "fido" is not
// the whole domain name. Upper and lower case do not matter.
TEST_F(FidoTest, DefaultZoneNeedsDomainZoneAndFlag) {
    SetAka(1, A(2, 250, 7), "fidonet", true);
    SetAka(2, A(3, 1, 1), "fidonet", false);
    RecEchoNode n{};
    n.Address = A(2, 1, 1);
    n.Domain.SetClean("FidoNet");
    EXPECT_TRUE(IsNodeDefaultZone(n));
    n.Address.Zone = 3;
    EXPECT_FALSE(IsNodeDefaultZone(n));
    n.Address.Zone = 2;
    n.Domain.SetClean("fido");
    EXPECT_FALSE(IsNodeDefaultZone(n));
}

TEST_F(FidoTest, ANodeWithAnEmptyDomainMatchesOnlyAnAddressWithoutOne) {
    Config.OutboundPath.Set("/bbs/outbound/");
    SetAka(1, A(2, 250, 7), "fidonet", true);
    RecEchoNode n{};
    n.Address = A(2, 1, 1);
    n.Domain.SetClean("");
    EXPECT_FALSE(IsNodeDefaultZone(n));
    // The directory name is built from an empty domain, so just the dot and the zone are left.
    EXPECT_EQ(NodeOutboundDirectory(n), "/bbs/.002/");
    // An own address without a domain in that zone makes it the default zone.
    SetAka(2, A(2, 250, 8), "", true);
    EXPECT_TRUE(IsNodeDefaultZone(n));
    EXPECT_EQ(NodeOutboundDirectory(n), "/bbs/outbound/");
    // Not without its flag.
    SetAka(2, A(2, 250, 8), "", false);
    EXPECT_FALSE(IsNodeDefaultZone(n));
}

TEST_F(FidoTest, RouteNodeIsTheFirstActiveMatch) {
    testsupport::TempDir dir;
    Config.DataPath.Set(dir.Path());
    RecNetAddress addr = A(2, 280, 1);
    RecEchoNode n{};
    EXPECT_FALSE(FindRouteNode(addr, n));  // no echonode.dat

    auto node = [](std::int32_t index, bool active, const char* routes) {
        RecEchoNode r{};
        r.Index = index;
        r.Active = active ? 1 : 0;
        r.RouteList.SetClean(routes);
        return std::string(reinterpret_cast<const char*>(&r), sizeof r);
    };
    // For 2:280/1, record 1 matches but is inactive, 2 covers another zone, 3 excludes this very
    // node, and 4 is the first to fit. Record 5 would fit as well but comes later. For 2:280/2 the
    // exclusion does not apply, so record 3 wins.
    std::string file = node(1, false, "2:*") + node(2, true, "1:*") + node(3, true, "2:*!2:280/1") +
                       node(4, true, "2:280/*") + node(5, true, "2:*");
    ASSERT_TRUE(testsupport::WriteFileBytes(dir.Path() + "echonode.dat", file));
    ASSERT_TRUE(FindRouteNode(addr, n));
    EXPECT_EQ(n.Index, 4);
    // The result must be the complete fourth record, byte for byte, and not just its index.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&n), sizeof n), file.substr(3 * sizeof n, sizeof n));
    ASSERT_TRUE(FindRouteNode(A(2, 280, 2), n));
    EXPECT_EQ(n.Index, 3);
    EXPECT_FALSE(FindRouteNode(A(3, 1, 1), n));
}

// Net and node take four hex digits each: 280 is 0118. For a point the stem is the point number
// alone in eight digits, as the node is already named by its .pnt directory.
TEST(BsoNames, HexStems) {
    struct Case {
        RecNetAddress addr;
        const char* stem;
    } cases[] = {
        {A(2, 280, 1), "01180001"},
        {A(2, 280, 1, 5), "00000005"},
        {A(1, 65535, 65535), "ffffffff"},
        {A(1, 0, 0), "00000000"},
        {A(1, 1, 1, 65535), "0000ffff"},
    };
    for (const auto& c : cases) EXPECT_EQ(BsoHexName(c.addr), c.stem) << Show(c.addr);
}

// With true the name moves one step on without asking the disk whether it is free. The last
// character runs from 0 to 9, then a to y, and starts again at 0. z also steps to 0, and a
// character outside the cycle, such as "#", steps to 1. The extension comes out in lower case,
// while the path and stem keep theirs.
TEST(BundleNames, StepOnly) {
    struct Case {
        const char* current;
        const char* next;
    } cases[] = {
        {"00010002.su0", "00010002.su1"}, {"00010002.su9", "00010002.sua"}, {"00010002.suy", "00010002.su0"},
        {"00010002.suz", "00010002.su0"}, {"00010002.SU3", "00010002.su4"}, {"00010002.su#", "00010002.su1"},
        {"/out/ABCD0001.MO8", "/out/ABCD0001.mo9"},
    };
    for (const auto& c : cases) {
        std::string name;
        NextBundleName(name, true, c.current);
        EXPECT_EQ(name, c.next) << c.current;
    }
}

TEST(BundleNames, FirstFreeOnDisk) {
    testsupport::TempDir dir;
    const std::string stem = dir.Path() + "0001abcd.";
    std::string name;

    NextBundleName(name, false, stem + "su5");
    // With false the given name is itself a candidate, and is kept when no such file exists.
    EXPECT_EQ(name, stem + "su5");

    ASSERT_TRUE(testsupport::WriteFileBytes(stem + "su5", "x"));
    ASSERT_TRUE(testsupport::WriteFileBytes(stem + "su6", "x"));
    NextBundleName(name, false, stem + "su5");
    EXPECT_EQ(name, stem + "su7");

    ASSERT_TRUE(testsupport::WriteFileBytes(stem + "suy", "x"));
    NextBundleName(name, false, stem + "suy");
    // After y the search goes on at 0 and does not try z.
    EXPECT_EQ(name, stem + "su0");

    const std::string cycle = "0123456789abcdefghijklmnopqrstuvwxy";
    for (char c : cycle) ASSERT_TRUE(testsupport::WriteFileBytes(stem + "su" + c, "x"));
    NextBundleName(name, false, stem + "suk");
    // With the 35 names from 0 to y taken, z is what remains. It is the last resort and not part
    // of the cycle, so the search ends and does not go round for ever.
    EXPECT_EQ(name, stem + "suz");
    NextBundleName(name, false, stem + "suz");
    EXPECT_EQ(name, stem + "suz");
}

TEST(TimeSerial, DayAndSecondsAndHundredths) {
    ClockSetTimeZone("UTC");
    ClockFixNow(1710506096);  // 2024-03-15 12:34:56
    // Each call waits 10 ms first: 15 45296 01, then 15 45296 02.
    EXPECT_EQ(GetTimeSerial(), "0935ef41");
    EXPECT_EQ(GetTimeSerial(), "0935ef42");
    ClockFixNow(1711929599);  // 2024-03-31 23:59:59: 31 86399 01
    EXPECT_EQ(GetTimeSerial(), "12fe0f1d");
    ClockReleaseNow();
    ClockSetTimeZone("");
}

// DD SSSSS CC as the eight hex digits.
std::string SerialText(std::uint32_t day, std::uint32_t seconds, std::uint32_t hundredths) {
    char text[16];
    // The same sum written independently of the tested function. Eight digits are enough for the
    // highest day, 31, which stays below 320000000.
    std::snprintf(text, sizeof text, "%08x", day * 10000000u + seconds * 100u + hundredths);
    return text;
}

TEST(TimeSerial, CallsDoNotWaitYetFollowOneAnother) {
    ClockSetTimeZone("UTC");
    ClockFixNow(1710506096);  // 2024-03-15 12:34:56: 15 45296
    const std::int64_t start = ClockNowMs();
    EXPECT_EQ(GetTimeSerial(), SerialText(15, 45296, 1));
    // Faster than the clock moves: the hundredths after the last one, and
    // the clock stands where it was (a pause would move a fixed clock).
    for (std::uint32_t i = 2; i <= 150; ++i) ASSERT_EQ(GetTimeSerial(), SerialText(15, 45296 + i / 100, i % 100));
    EXPECT_EQ(ClockNowMs(), start);
    // Once the clock has passed them, its own time again.
    ClockAdvanceMs(5000);
    EXPECT_EQ(GetTimeSerial(), SerialText(15, 45301, 1));
    // Set back by less than a second: still after the last one given.
    ClockAdvanceMs(-500);
    // The clock now stands at 45300.50, which alone would give hundredth 51 of second 45300, lower
    // than the last serial. The last one plus a hundredth is given instead.
    EXPECT_EQ(GetTimeSerial(), SerialText(15, 45301, 2));
    // Set back by more (the system's time corrected): the clock is followed.
    ClockAdvanceMs(-60000);
    // A minute back from 45300.50 is 45240.50, and one hundredth on gives 51. Here serials do go
    // backwards.
    EXPECT_EQ(GetTimeSerial(), SerialText(15, 45240, 51));
    ClockReleaseNow();
    ClockSetTimeZone("");
}

TEST(TimeSerial, CallsNeverRepeatWithinASecond) {
    ClockSetTimeZone("UTC");
    ClockFixNow(1710506096);
    std::string prev;
    // Starting at hundredth 1 of second 45296, the last of the 250 calls reaches hundredth 50 of
    // second 45298.
    for (int i = 0; i < 250; ++i) {  // across two second boundaries
        std::string s = GetTimeSerial();
        ASSERT_EQ(s.size(), 8u);
        ASSERT_GT(s, prev);  // fixed width hex: text order is number order
        prev = s;
    }
    ClockReleaseNow();
    ClockSetTimeZone("");
}

}  // namespace
