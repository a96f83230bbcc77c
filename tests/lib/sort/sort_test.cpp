/*
 * Checks TQuickSort and TSort against an oracle built on the standard library. Entries go in
 * through Add, Sort orders an inclusive range of positions counted from 1, and Contents reads the
 * result back for comparison. ExpectSorted asks Before whether neighbours are out of order, then
 * compares the entries as a multiset, so a lost, doubled or mispaired item shows up. Modes 0 to 3
 * mean bytes ascending, bytes descending, number ascending and number descending. The random seeds
 * are fixed, so a failure repeats.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "lib/sort/sort.h"

namespace {

using Entry = std::pair<std::string, std::int64_t>;

// Reads decimal texts as numbers (with an optional sign), other texts as 0;
// enough for the keys these tests make.
std::int64_t Num(const std::string& s) {
    if (s.empty()) return 0;
    std::size_t i = (s[0] == '-' || s[0] == '+') ? 1 : 0;
    // A lone sign has no digits and counts as 0, like other text that is no number. RandomEntries
    // can make "-", so this case does occur.
    if (i == s.size()) return 0;
    std::int64_t v = 0;
    for (; i < s.size(); ++i) {
        if (s[i] < '0' || s[i] > '9') return 0;
        v = v * 10 + (s[i] - '0');
    }
    return s[0] == '-' ? -v : v;
}

// Strict "a comes before b" for each mode, by the standard library's own
// string comparison on unsigned bytes.
std::function<bool(const std::string&, const std::string&)> Before(std::uint8_t mode) {
    // Plain char may be signed, which would put byte 0x80 before '0'. The casts make it 128
    // against 48, so it comes after.
    auto bytes = [](const std::string& a, const std::string& b) {
        return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                            [](char x, char y) { return (unsigned char)x < (unsigned char)y; });
    };
    switch (mode) {
        case 0: return bytes;
        // Swapping the arguments, rather than negating the result, keeps the order strict: two
        // equal keys are still not before each other.
        case 1: return [bytes](const std::string& a, const std::string& b) { return bytes(b, a); };
        case 2: return [](const std::string& a, const std::string& b) { return Num(a) < Num(b); };
        default: return [](const std::string& a, const std::string& b) { return Num(a) > Num(b); };
    }
}

// The sort keys that decide order, so that equal keys may end in any order.
std::vector<std::string> OrderKeys(std::vector<std::string> keys, std::uint8_t mode) {
    // Numeric modes see "007" and "7" as equal, and "zz" and "0" too. Rewriting each key as its
    // number makes such ties identical texts, so two lists can be compared whichever of the tied
    // keys they hold.
    if (mode >= 2)
        for (auto& k : keys) k = std::to_string(Num(k));
    return keys;
}

// About half the keys are numbers from -1000 to 1000, the rest are texts of 0 to 5 bytes, so ties
// and empty keys are common. The value is the entry's index, which lets a test find the original
// key again. No key holds a NUL, so a test may append one as a field separator.
std::vector<Entry> RandomEntries(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<Entry> out;
    const char* alphabet = "09aZz-\x80\xff";
    for (std::size_t i = 0; i < n; ++i) {
        std::string t;
        if (rng() % 2) {
            // The cast comes before the subtraction because rng() is unsigned: 5 - 1000 would
            // otherwise wrap to a huge number.
            t = std::to_string(static_cast<int>(rng() % 2001) - 1000);
        } else {
            std::size_t len = rng() % 6;
            for (std::size_t k = 0; k < len; ++k) t += alphabet[rng() % 8];
        }
        out.emplace_back(t, static_cast<std::int64_t>(i));
    }
    return out;
}

// Items are numbered from 1 to Count inclusive; the returned vector counts from 0, so item 1
// becomes element 0.
std::vector<Entry> Contents(const TQuickSort& q) {
    std::vector<Entry> v;
    for (std::uint16_t i = 1; i <= q.Count; ++i) v.emplace_back(q.Item(i).Text.Str(), q.Item(i).Value);
    return v;
}

std::vector<Entry> Contents(const TSort& t) {
    std::vector<Entry> v;
    for (std::int32_t i = 1; i <= t.Count; ++i) v.emplace_back(t.Item(i).Key.Str(), t.Item(i).Value);
    return v;
}

// Sorted by the oracle: same entries, and in order under the mode.
void ExpectSorted(std::vector<Entry> got, std::vector<Entry> input, std::uint8_t mode) {
    auto before = Before(mode);
    // Only a later entry that belongs strictly before its neighbour is an error, so ties pass in
    // either order.
    for (std::size_t i = 1; i < got.size(); ++i)
        ASSERT_FALSE(before(got[i].first, got[i - 1].first)) << "mode " << int(mode) << " at " << i;
    // Both vectors are copies, so they can be put in one common order here. Comparing whole pairs
    // also catches a key that ended up with another entry's value.
    std::sort(got.begin(), got.end());
    std::sort(input.begin(), input.end());
    EXPECT_EQ(got, input) << "entries lost or changed, mode " << int(mode);
}

// The longest random key has five bytes, far below the 160 at which Add cuts, so the stored texts
// can be compared with the input unchanged.
TEST(QuickSort, ModesMatchSortingEverything) {
    for (std::uint8_t mode = 0; mode < 4; ++mode) {
        auto entries = RandomEntries(3000, 100 + mode);
        TQuickSort q;
        for (auto& [t, v] : entries) ASSERT_TRUE(q.Add(t, v));
        q.Sort(1, q.Count, mode);
        ExpectSorted(Contents(q), entries, mode);
    }
}

TEST(QuickSort, Examples) {
    struct {
        std::uint8_t mode;
        // By bytes "10" precedes "100" because it is a prefix, and both precede "9" because '1' is
        // below '9'. By number the order is 9, 10, 100.
        std::vector<std::string> want;
    } cases[] = {{2, {"9", "10", "100"}}, {0, {"10", "100", "9"}}, {3, {"100", "10", "9"}}, {1, {"9", "100", "10"}}};
    for (const auto& c : cases) {
        TQuickSort q;
        for (const char* t : {"100", "9", "10"}) q.Add(t, 0);
        q.Sort(1, q.Count, c.mode);
        std::vector<std::string> got;
        for (auto& e : Contents(q)) got.push_back(e.first);
        EXPECT_EQ(got, c.want) << int(c.mode);
    }
}

TEST(QuickSort, AddCutsAndRefusesBeyondCapacity) {
    TQuickSort q;
    ASSERT_TRUE(q.Add(std::string(200, 'x'), 1));
    EXPECT_EQ(q.Item(1).Text.Str(), std::string(160, 'x'));
    // The loop starts at 1 because one item is already in, so it adds MaxItems - 1 more and fills
    // the container exactly. The next Add must return false and leave Count as it is.
    for (int i = 1; i < TQuickSort::MaxItems; ++i) ASSERT_TRUE(q.Add("a", i));
    EXPECT_FALSE(q.Add("b", 0));
    EXPECT_EQ(q.Count, TQuickSort::MaxItems);
    // Positions 0 and MaxItems + 1 lie just outside the valid range and must read as an empty
    // item.
    EXPECT_TRUE(q.Item(0).Text.Empty());
    EXPECT_TRUE(q.Item(TQuickSort::MaxItems + 1).Text.Empty());
    q.Clear();
    EXPECT_EQ(q.Count, 0);
    q.Sort(1, 10, 0);  // empty: nothing
}

TEST(QuickSort, AddLimitedKeepsTheBest) {
    // Mode 3 (number descending) keeps the highest numbers.
    TQuickSort q;
    // The limit is 2 and the mode 3. "5" and "7" fill the places, then "8" pushes out "5", the
    // worst one kept. Sort runs before the checks so that they do not depend on the order in which
    // AddLimited keeps its items.
    for (const char* t : {"5", "7", "8"}) q.AddLimited(t, 0, 2, 3);
    q.Sort(1, q.Count, 3);
    ASSERT_EQ(q.Count, 2);
    EXPECT_EQ(q.Item(1).Text.Str(), "8");
    EXPECT_EQ(q.Item(2).Text.Str(), "7");

    TQuickSort r;
    // Here the newcomer lands between the two kept: "6" beats "5" but not "7".
    for (const char* t : {"5", "7", "6"}) r.AddLimited(t, 0, 2, 3);
    r.Sort(1, r.Count, 3);
    EXPECT_EQ(Contents(r), (std::vector<Entry>{{"7", 0}, {"6", 0}}));

    // A mode beyond 3 beats nothing.
    TQuickSort u;
    // "1" and "2" still enter while there is room. The mode matters once the limit is reached, and
    // then "3" is turned away.
    for (const char* t : {"1", "2", "3"}) u.AddLimited(t, 0, 2, 9);
    EXPECT_EQ(Contents(u), (std::vector<Entry>{{"1", 0}, {"2", 0}}));
}

TEST(QuickSort, AddLimitedMatchesSortingEverything) {
    // The pairs cover a limit of one, a limit the input does not reach (10 with 9 entries), one it
    // meets exactly, and long inputs where most entries are turned away.
    struct {
        std::uint16_t limit;
        std::size_t n;
    } sizes[] = {{1, 50}, {2, 50}, {10, 9}, {10, 10}, {99, 5000}, {500, 3000}};
    for (const auto& sz : sizes) {
        for (std::uint8_t mode = 0; mode < 4; ++mode) {
            auto entries = RandomEntries(sz.n, sz.limit * 7u + mode);
            TQuickSort q;
            for (auto& [t, v] : entries) q.AddLimited(t, v, sz.limit, mode);
            std::vector<std::string> all, kept;
            for (auto& e : entries) all.push_back(e.first);
            // The oracle sorts the whole input and takes the first entries up to the limit, which
            // is what AddLimited must arrive at without ever holding them all.
            std::stable_sort(all.begin(), all.end(), Before(mode));
            all.resize(std::min<std::size_t>(all.size(), sz.limit));
            for (auto& e : Contents(q)) kept.push_back(e.first);
            // Ties at the cut may be settled either way: with "zz" and "0" competing for the last
            // place in mode 2, either may stay. The comparison therefore uses order keys, not the
            // texts.
            auto a = OrderKeys(all, mode), k = OrderKeys(kept, mode);
            std::sort(a.begin(), a.end());
            std::sort(k.begin(), k.end());
            EXPECT_EQ(k, a) << "limit " << sz.limit << " mode " << int(mode);
            // Every kept entry still carries its own value.
            for (auto& [t, v] : Contents(q)) EXPECT_EQ(entries[static_cast<std::size_t>(v)].first, t);
        }
    }
}

TEST(TSortTable, CapacityAndAdd) {
    TSort t(3);
    EXPECT_EQ(t.Capacity, 3);
    // A slot within the capacity that holds no entry reads as value -1, the same answer as for a
    // position out of range.
    EXPECT_EQ(t.Item(1).Value, -1);
    EXPECT_TRUE(t.Add("a", 1));
    EXPECT_TRUE(t.Add(std::string(250, 'k'), 2));
    EXPECT_TRUE(t.Add("c", 3));
    EXPECT_FALSE(t.Add("d", 4));
    EXPECT_EQ(t.Count, 3);
    EXPECT_EQ(t.Item(2).Key.Str(), std::string(200, 'k'));
    // Setting the capacity also empties the table, and the size is held between 0 and 250000:
    // 300000 becomes 250000 and -5 becomes 0.
    t.SetCapacity(300000);
    EXPECT_EQ(t.Capacity, 250000);
    EXPECT_EQ(t.Count, 0);
    EXPECT_EQ(t.Item(250000).Value, -1);
    EXPECT_EQ(t.Item(250001).Value, -1);
    EXPECT_EQ(t.Item(0).Value, -1);
    t.SetCapacity(-5);
    EXPECT_EQ(t.Capacity, 0);
    EXPECT_FALSE(t.Add("x", 0));
    t.Sort(1, 10, 0);  // empty: nothing
}

TEST(TSortTable, FirstFieldDecides) {
    // Fields are separated by a NUL. The keys are joined from pieces because a string built from a
    // plain literal would end at that byte. The second fields run against the first ones, so
    // sorting by the wrong field would reverse the result.
    const std::string b1 = std::string("b") + '\0' + "1", a2 = std::string("a") + '\0' + "2";
    struct {
        std::vector<std::string> keys;
        std::uint8_t mode;
        std::vector<std::string> want;
    } cases[] = {{{b1, a2}, 0, {a2, b1}},
                 {{a2, b1}, 1, {b1, a2}},
                 {{"9", "100", "10"}, 0, {"10", "100", "9"}},
                 {{"9", "100", "10"}, 2, {"9", "10", "100"}},
                 {{"9", "100", "10"}, 3, {"100", "10", "9"}}};
    for (const auto& c : cases) {
        TSort t(10);
        for (auto& k : c.keys) t.Add(k, 0);
        t.Sort(1, t.Count, c.mode);
        std::vector<std::string> got;
        for (auto& e : Contents(t)) got.push_back(e.first);
        EXPECT_EQ(got, c.want) << int(c.mode);
    }
}

TEST(TSortTable, ModesMatchSortingEverything) {
    for (std::uint8_t mode = 0; mode < 4; ++mode) {
        // 70000 entries need positions above 65535, so an index kept in 16 bits would fail here.
        auto entries = RandomEntries(70000, 7 + mode);
        std::mt19937 rng(mode);
        for (auto& e : entries) e.first += std::string(1, '\0') + std::to_string(rng() % 100);  // second field
        TSort t(static_cast<std::int32_t>(entries.size()));
        for (auto& [k, v] : entries) ASSERT_TRUE(t.Add(k, v));
        t.Sort(1, t.Count, mode);
        auto got = Contents(t);
        // Order is by the first field only.
        auto before = Before(mode);
        // A key without a NUL would come back whole, since find then gives npos and substr takes
        // everything.
        auto first = [](const std::string& k) { return k.substr(0, k.find('\0')); };
        for (std::size_t i = 1; i < got.size(); ++i)
            ASSERT_FALSE(before(first(got[i].first), first(got[i - 1].first))) << int(mode) << " at " << i;
        // The order check looked at first fields alone; this comparison covers the full keys and
        // values, so a damaged second field is noticed.
        std::sort(got.begin(), got.end());
        std::sort(entries.begin(), entries.end());
        EXPECT_EQ(got, entries);
    }
}

TEST(TSortTable, FurtherLevelsBreakTies) {
    // Level 1 on field 2 (the mode given to Sort), level 2 on field 1 by number.
    auto key = [](int f1, const std::string& f2) { return std::to_string(f1) + '\0' + f2; };
    std::vector<Entry> entries;
    std::mt19937 rng(5);
    // The two rng calls are arguments of one call, so their order is up to the compiler. The
    // entries may differ between builds, but the checks hold for any of them. With 250 possible
    // keys for 2000 entries, full ties are certain.
    for (int i = 0; i < 2000; ++i) entries.emplace_back(key(static_cast<int>(rng() % 50), std::string(1, char('a' + rng() % 5))), i);
    TSort t(2000);
    // Each level is a field number and a mode. The 0 here does not decide: the 1 passed to Sort
    // does, so the letters must come out descending.
    t.SortKeys[0] = {2, 0};
    t.SortKeys[1] = {1, 2};
    for (auto& [k, v] : entries) t.Add(k, v);
    t.Sort(1, t.Count, 1);
    auto got = Contents(t);
    // Turns a key into a pair that must never decrease. The letter is negated for descending
    // order: "12", NUL, "c" gives (-99, 12), which comes before "7", NUL, "a" with (-97, 7).
    auto rank = [](const std::string& k) {
        std::size_t z = k.find('\0');
        return std::make_pair(-static_cast<int>(static_cast<unsigned char>(k[z + 1])), std::stoi(k.substr(0, z)));
    };
    for (std::size_t i = 1; i < got.size(); ++i) ASSERT_LE(rank(got[i - 1].first), rank(got[i].first)) << i;
}

TEST(TSortTable, LargeOrderedInputsKeepTheStackShallow) {
    const std::int32_t n = TSort::MaxCapacity;
    // These shapes are ones on which a poor choice of pivot or poor handling of equal keys splits
    // badly. The base of 1000000 gives the numeric keys equal width, so byte order and number
    // order agree. In mode 3 the letter keys read as 0 and are all equal.
    struct Shape {
        const char* name;
        std::function<std::string(std::int32_t)> key;
    } shapes[] = {
        {"sorted", [](std::int32_t i) { return std::to_string(1000000 + i); }},
        {"reversed", [n](std::int32_t i) { return std::to_string(1000000 + n - i); }},
        {"equal", [](std::int32_t) { return std::string("same"); }},
        {"organ pipe", [n](std::int32_t i) { return std::to_string(1000000 + std::min(i, n - i)); }},
        {"two values", [](std::int32_t i) { return std::string(i % 2 ? "b" : "a"); }},
    };
    for (const Shape& s : shapes) {
        for (std::uint8_t mode : {std::uint8_t{0}, std::uint8_t{3}}) {
            TSort t(n);
            std::vector<Entry> entries;
            entries.reserve(static_cast<std::size_t>(n));
            for (std::int32_t i = 0; i < n; ++i) {
                entries.emplace_back(s.key(i), i);
                t.Add(entries.back().first, i);
            }
            t.Sort(1, t.Count, mode);
            ExpectSorted(Contents(t), entries, mode);
        }
    }
}

// An input that drives a middle-pivot quicksort to split off one item at a
// time: the values are fixed lazily while such a sort runs (an adversary
// that keeps undecided items larger than every decided one).
std::vector<int> MiddlePivotKiller(int n) {
    // A value of n marks an item as undecided, and a holds item indexes in their current order.
    // Since a starts as the identity, val[i] ends as the value for input position i.
    std::vector<int> val(static_cast<std::size_t>(n), n), a(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) a[static_cast<std::size_t>(i)] = i;
    int candidate = -1, next = 0;
    auto cmp = [&](int x, int y) {
        int& vx = val[static_cast<std::size_t>(x)];
        int& vy = val[static_cast<std::size_t>(y)];
        // When two undecided items meet, one is fixed at the lowest unused value. Each item is
        // fixed once, so these values stay below n and cannot be mistaken for the mark. Choosing
        // the last candidate, which is often the pivot, makes the pivot small.
        if (vx == n && vy == n) (x == candidate ? vx : vy) = next++;
        if (vx == n) candidate = x;
        else if (vy == n) candidate = y;
        return vx - vy;
    };
    // An explicit stack replaces recursion, because splits this uneven could nest to a depth in
    // proportion to n.
    std::vector<std::pair<int, int>> ranges{{0, n - 1}};
    while (!ranges.empty()) {
        auto [lo, hi] = ranges.back();
        ranges.pop_back();
        // In the first pass over 5 items the middle one is compared with item 0 and fixed at 0. It
        // is swapped to the front, the scans cross there, and the range 1 to 4 is left: one item
        // split off.
        int p = a[static_cast<std::size_t>((lo + hi) / 2)], i = lo, j = hi;
        do {
            while (cmp(a[static_cast<std::size_t>(i)], p) < 0) ++i;
            while (cmp(p, a[static_cast<std::size_t>(j)]) < 0) --j;
            if (i <= j) std::swap(a[static_cast<std::size_t>(i++)], a[static_cast<std::size_t>(j--)]);
        } while (i <= j);
        if (lo < j) ranges.emplace_back(lo, j);
        if (i < hi) ranges.emplace_back(i, hi);
    }
    // Items never fixed take the remaining numbers, so the result is a permutation of 0 to n - 1.
    for (auto& v : val)
        if (v == n) v = next++;
    return val;
}

TEST(Sorts, AdversarialInputSortsCorrectly) {
    // Zero padding makes byte order follow number order: 5 becomes "00000005" and sorts before
    // "00000010". Unpadded, "10" would come before "5" and the killer pattern would be lost.
    auto pad = [](int v) {
        std::string s = std::to_string(v);
        return std::string(8 - s.size(), '0') + s;
    };
    auto killer = MiddlePivotKiller(30000);
    TSort t(30000);
    std::vector<Entry> entries;
    for (std::size_t i = 0; i < killer.size(); ++i) {
        entries.emplace_back(pad(killer[i]), static_cast<std::int64_t>(i));
        t.Add(entries.back().first, entries.back().second);
    }
    t.Sort(1, t.Count, 0);
    ExpectSorted(Contents(t), entries, 0);

    auto small = MiddlePivotKiller(TQuickSort::MaxItems);
    TQuickSort q;
    entries.clear();
    for (std::size_t i = 0; i < small.size(); ++i) {
        entries.emplace_back(std::to_string(small[i]), static_cast<std::int64_t>(i));
        q.Add(entries.back().first, entries.back().second);
    }
    q.Sort(1, q.Count, 2);
    ExpectSorted(Contents(q), entries, 2);
}

TEST(QuickSort, LargeOrderedInputs) {
    for (std::uint8_t mode = 0; mode < 4; ++mode) {
        TQuickSort q;
        std::vector<Entry> entries;
        for (int i = 0; i < TQuickSort::MaxItems; ++i) {
            // Even modes get distinct numbers in counting order, which mode 2 finds already
            // sorted, while mode 0 wants "10" before "2". Odd modes get one repeated key.
            entries.emplace_back(mode % 2 ? "same" : std::to_string(i), i);
            q.Add(entries.back().first, i);
        }
        q.Sort(1, q.Count, mode);
        ExpectSorted(Contents(q), entries, mode);
    }
}

TEST(Sorts, SubrangeLeavesTheRestAlone) {
    TSort t(6);
    for (const char* k : {"f", "e", "d", "c", "b", "a"}) t.Add(k, 0);
    // Both bounds are inclusive. "f" and "a" at the ends are in the wrong places for a full sort,
    // so they would move if the range were ignored.
    t.Sort(2, 5, 0);
    std::vector<std::string> got;
    for (auto& e : Contents(t)) got.push_back(e.first);
    EXPECT_EQ(got, (std::vector<std::string>{"f", "b", "c", "d", "e", "a"}));
    TQuickSort q;
    for (const char* k : {"f", "e", "d", "c", "b", "a"}) q.Add(k, 0);
    q.Sort(2, 5, 0);
    got.clear();
    for (auto& e : Contents(q)) got.push_back(e.first);
    EXPECT_EQ(got, (std::vector<std::string>{"f", "b", "c", "d", "e", "a"}));
}

}  // namespace
