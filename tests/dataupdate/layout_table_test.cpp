// Every row of the old-to-new record tables, checked over raw bytes: the
// old record is built here from offsets alone (no record type, no fixture
// encoder), the step converts it, and each new field is read back at its
// offset. Every new byte no row names must be zero.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "dataupdate/steps.h"
#include "dataupdate/themes.h"
#include "lib/time/datetime.h"
#include "tests/dataupdate/step_fixture.h"

namespace {

using testsupport::ReadFileBytes;
using testsupport::WriteFileBytes;

enum class Kind {
    Bytes,     // the old bytes, unchanged
    Text,      // a string of capacity OldWidth into one of NewWidth: length and characters, zeros behind
    Date,      // an MM/DD/YY text into a 32-bit JulianDay (Value)
    DosTime,   // a DosDateTime (Value) into a 32-bit UnixTime
    Widen16,   // a 16-bit value into a 32-bit one, zero-extended
    Password,  // a string[15] into the 101-byte password field: type 0, the characters
    Fixed,     // new bytes set to Expect whatever the old record held
    Position,  // 32-bit 1-based record number
};

struct Row {
    Kind K;
    std::size_t Old, OldWidth, New, NewWidth;
    std::int64_t Value = 0;
    std::string Expect = {};
};

Row Bytes(std::size_t o, std::size_t w, std::size_t n) { return {Kind::Bytes, o, w, n, w}; }
Row Text(std::size_t o, std::size_t ow, std::size_t n, std::size_t nw) { return {Kind::Text, o, ow, n, nw}; }
Row Fixed(std::size_t n, const std::string& bytes) { return {Kind::Fixed, 0, 0, n, bytes.size(), 0, bytes}; }

std::string Le(std::uint64_t v, int bytes) {
    std::string s;
    for (int i = 0; i < bytes; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
    return s;
}

std::string Str(const std::string& text, std::size_t capacity) {
    std::string s(capacity + 1, '\0');
    s[0] = static_cast<char>(text.size());
    s.replace(1, text.size(), text);
    return s;
}

// Old bytes no row names are 0xEE, so a dropped byte that leaks shows.
std::string OldRecord(std::size_t size, const std::vector<Row>& rows) {
    std::string rec(size, '\xee');
    for (std::size_t r = 0; r < rows.size(); ++r) {
        const Row& row = rows[r];
        std::string v;
        switch (row.K) {
            case Kind::Bytes:
            case Kind::Widen16:
                for (std::size_t i = 0; i < row.OldWidth; ++i)
                    v += static_cast<char>(1 + (r * 37 + i * 11) % 200);
                if (row.K == Kind::Widen16) v = "\xff\xff";
                break;
            case Kind::Text:
            case Kind::Password: {
                // Full to its capacity, so a field cut short shows too.
                std::string text;
                for (std::size_t i = 0; i < row.OldWidth; ++i) text += static_cast<char>('a' + (r * 7 + i) % 26);
                v = Str(text, row.OldWidth);
                break;
            }
            case Kind::Date:
                v = Str(row.Expect, 8);
                break;
            case Kind::DosTime:
                v = Le(static_cast<std::uint64_t>(row.Value), 4);
                break;
            case Kind::Fixed:
            case Kind::Position:
                continue;
        }
        rec.replace(row.Old, v.size(), v);
    }
    return rec;
}

void CheckNewRecord(const std::string& oldRec, const std::string& newRec, std::size_t newSize,
                    const std::vector<Row>& rows, std::int32_t position, const std::string& what) {
    ASSERT_EQ(newRec.size(), newSize) << what;
    std::vector<bool> named(newSize, false);
    for (const Row& row : rows) {
        std::string want;
        std::size_t width = row.NewWidth;
        switch (row.K) {
            case Kind::Bytes:
                want = oldRec.substr(row.Old, row.OldWidth);
                break;
            case Kind::Text: {
                const auto len = static_cast<std::size_t>(static_cast<unsigned char>(oldRec[row.Old]));
                want = Str(oldRec.substr(row.Old + 1, len), row.NewWidth);
                width = row.NewWidth + 1;
                break;
            }
            case Kind::Password: {
                const auto len = static_cast<std::size_t>(static_cast<unsigned char>(oldRec[row.Old]));
                want = std::string(1, '\0') + oldRec.substr(row.Old + 1, len);
                want.resize(101, '\0');
                break;
            }
            case Kind::Date:
                want = Le(static_cast<std::uint64_t>(row.Value), 4);
                break;
            case Kind::DosTime:
                want = Le(static_cast<std::uint64_t>(DosToUnix(static_cast<DosDateTime>(row.Value))), 4);
                break;
            case Kind::Widen16:
                want = Le(65535, 4);
                break;
            case Kind::Fixed:
                want = row.Expect;
                break;
            case Kind::Position:
                want = Le(static_cast<std::uint32_t>(position), 4);
                break;
        }
        ASSERT_LE(row.New + want.size(), newSize) << what;
        EXPECT_EQ(newRec.substr(row.New, want.size()), want) << what << ": new offset " << row.New;
        for (std::size_t i = 0; i < width && row.New + i < newSize; ++i) named[row.New + i] = true;
    }
    for (std::size_t i = 0; i < newSize; ++i)
        if (!named[i]) {
            EXPECT_EQ(newRec[i], '\0') << what << ": new byte " << i << " belongs to no field";
        }
}

class LayoutTableTest : public dutest::StepTest {
protected:
    // Two old records of the table, converted by `step` from DataPath +
    // oldName into DataPath + newName.
    template <typename F>
    void Run(const std::string& oldName, std::size_t oldSize, const std::string& newName, std::size_t newSize,
             const std::vector<Row>& rows, F step) {
        WriteTree();
        const std::string old = OldRecord(oldSize, rows);
        ASSERT_TRUE(WriteFileBytes(Data(oldName), old + old));
        ASSERT_TRUE(step(ctx)) << Console();
        const std::string out = ReadFileBytes(Data(newName));
        ASSERT_EQ(out.size(), 2 * newSize) << Console();
        for (std::int32_t k = 0; k < 2; ++k)
            CheckNewRecord(old, out.substr(static_cast<std::size_t>(k) * newSize, newSize), newSize, rows, k + 1,
                           newName + " record " + std::to_string(k + 1));
    }
};

TEST_F(LayoutTableTest, UserRecord) {
    std::vector<Row> rows = {
        Bytes(0, 4, 0), Bytes(4, 4, 4), Text(8, 30, 109, 30), Text(39, 30, 140, 30), Text(70, 15, 1412, 15),
        {Kind::Password, 70, 15, 8, 101}, Text(86, 30, 171, 30), Text(117, 25, 202, 25), Text(143, 9, 228, 9),
        Text(153, 15, 238, 15), Text(169, 15, 254, 15), Bytes(185, 4, 270), Bytes(189, 1, 274),
    };
    for (std::size_t i = 0; i < 11; ++i) rows.push_back(Text(190 + 61 * i, 60, 275 + 61 * i, 60));
    const std::vector<Row> more = {
        Text(861, 30, 946, 30), Text(892, 20, 977, 20), Bytes(913, 4, 998), Bytes(917, 4, 1002), Bytes(921, 2, 1006),
        {Kind::Date, 923, 9, 1008, 4, DateToJulianDay(1999, 12, 31), "12/31/99"}, Bytes(932, 1, 1012),
        {Kind::Date, 933, 9, 1013, 4, DateToJulianDay(2004, 2, 29), "02/29/04"}, Text(942, 20, 1017, 20),
        Text(963, 4, 1038, 4), Bytes(968, 4, 1043), Text(972, 20, 1047, 45), Text(993, 50, 1093, 80),
        // 2020-06-15 13:30:20 and 1999-12-31 23:59:58 as DOS stamps.
        {Kind::DosTime, 1044, 4, 1235, 4, (40ll << 25) | (6 << 21) | (15 << 16) | (13 << 11) | (30 << 5) | 10},
        {Kind::DosTime, 1048, 4, 1239, 4, (19ll << 25) | (12 << 21) | (31 << 16) | (23 << 11) | (59 << 5) | 29},
        Bytes(1052, 4, 1243), Bytes(1056, 2, 1247), Bytes(1058, 2, 1249), Bytes(1060, 2, 1251), Bytes(1062, 4, 1253),
        Bytes(1066, 4, 1257), Bytes(1070, 4, 1261), Bytes(1074, 4, 1265), Bytes(1078, 4, 1269), Bytes(1082, 4, 1273),
        Bytes(1086, 2, 1277), Bytes(1090, 2, 1279), Bytes(1100, 2, 1281), Bytes(1102, 2, 1283), Bytes(1104, 2, 1285),
        Bytes(1106, 2, 1287), Bytes(1108, 20, 1289), Bytes(1128, 1, 1388), Bytes(1129, 1, 1389), Bytes(1130, 1, 1390),
        Bytes(1131, 4, 1391), Bytes(1135, 7, 1395), Bytes(1146, 1, 1402), Bytes(1148, 1, 1403), Bytes(1149, 4, 1404),
        Fixed(1408, std::string(4, '\0')),
    };
    rows.insert(rows.end(), more.begin(), more.end());
    Run("users.dat", 1536, "users.new", 1536, rows, ConvertUsers);
}

TEST_F(LayoutTableTest, FileBaseRecord) {
    std::vector<Row> rows = {Bytes(0, 2, 0), Text(2, 40, 2, 60), Text(43, 60, 63, 60), Text(104, 40, 124, 40),
                             Text(145, 20, 165, 20), Text(166, 20, 186, 20)};
    for (std::size_t i = 0; i < 6; ++i) rows.push_back(Text(187 + 31 * i, 30, 207 + 31 * i, 30));
    const std::vector<Row> more = {
        Text(373, 80, 424, 80), Bytes(454, 1, 505), Bytes(455, 4, 506),
        {Kind::DosTime, 459, 4, 510, 4, (40ll << 25) | (6 << 21) | (15 << 16) | (13 << 11) | (30 << 5) | 10},
        Bytes(463, 1, 514), Text(464, 30, 515, 40),
    };
    rows.insert(rows.end(), more.begin(), more.end());
    Run("fbases.dat", 495, "fbases.new", 640, rows, ConvertFileBases);
}

TEST_F(LayoutTableTest, MessageBaseRecord) {
    const std::vector<Row> rows = {
        Bytes(554, 2, 0), Text(0, 40, 2, 60), Text(41, 13, 63, 13), Text(55, 60, 77, 60), Text(116, 40, 138, 40),
        Text(157, 80, 179, 80), Bytes(239, 1, 260), Bytes(240, 1, 261), Bytes(241, 1, 262), Text(242, 30, 263, 30),
        Text(273, 30, 294, 30), Text(304, 30, 325, 30), Text(366, 30, 356, 30), Text(335, 30, 387, 30),
        Bytes(428, 6, 449), Text(434, 50, 455, 50), Bytes(485, 1, 506), Bytes(486, 1, 507),
        {Kind::Widen16, 487, 2, 508, 4}, Bytes(489, 2, 512), Text(491, 20, 514, 20), Text(512, 20, 535, 20),
        Text(533, 20, 556, 20), Bytes(556, 4, 577),
        {Kind::DosTime, 560, 4, 581, 4, (19ll << 25) | (12 << 21) | (31 << 16) | (23 << 11) | (59 << 5) | 29},
        Text(564, 40, 585, 40), Bytes(605, 4, 626), Bytes(609, 2, 630),
    };
    Run("mbases.dat", 640, "mbases.new", 768, rows, ConvertMessageBases);
}

TEST_F(LayoutTableTest, GroupRecord) {
    const std::vector<Row> rows = {{Kind::Position, 0, 0, 0, 4}, Text(0, 30, 4, 30), Text(31, 30, 35, 30),
                                   Bytes(62, 1, 66)};
    tree.Skip.insert("groups_f.dat");
    Run("groups_g.dat", 63, "groups_g.new", 67, rows, ConvertGroupFiles);
}

TEST_F(LayoutTableTest, EventRecord) {
    const std::vector<Row> rows = {
        {Kind::Position, 0, 0, 0, 4}, Bytes(0, 1, 4), Text(1, 40, 6, 40), Bytes(42, 1, 47), Bytes(43, 2, 48),
        Bytes(45, 7, 50), Text(52, 160, 57, 160), Text(213, 160, 218, 160), Text(213, 160, 379, 160),
        Bytes(375, 1, 540), Bytes(376, 4, 547), Bytes(380, 1, 551),
    };
    Run("event.dat", 412, "event.new", 640, rows, ConvertEvents);
}

TEST_F(LayoutTableTest, ServerRecord) {
    const std::vector<Row> rows = {
        Bytes(0, 1, 0),   Text(1, 19, 1, 19), Text(21, 39, 21, 39), Bytes(61, 1, 61), Bytes(62, 4, 62),
        Text(66, 6, 66, 8), Bytes(73, 2, 75), Bytes(75, 2, 77),     Bytes(77, 1, 79), Bytes(78, 1, 80),
        Bytes(79, 2, 81), Bytes(84, 2, 83),   Bytes(86, 1, 85),     Bytes(92, 1, 86), Bytes(81, 1, 87),
        Bytes(82, 1, 88), Bytes(83, 1, 89),   Bytes(87, 2, 90),     Bytes(89, 1, 92), Bytes(90, 1, 93),
        Bytes(91, 1, 94), Bytes(93, 1, 95),   Fixed(96, Str(tree.SystemPath + "webroot/", 80)),
    };
    Run("servers.dat", 128, "servers.new", 384, rows, ConvertServers);
}

TEST_F(LayoutTableTest, ThemeRecord) {
    std::vector<Row> rows = {Bytes(0, 4, 0), Text(4, 20, 4, 20), Text(25, 40, 25, 40)};
    for (std::size_t d = 0; d < 4; ++d) rows.push_back(Text(66 + 81 * d, 80, 66 + 81 * d, 80));
    const std::vector<Row> more = {
        Bytes(390, 7, 390), Fixed(397, std::string("\x00\x5d\x09\x5b\x09", 5)), Bytes(398, 18, 402),
        Bytes(416, 13, 420), Bytes(429, 13, 433), Bytes(442, 13, 446), Bytes(468, 13, 459), Bytes(559, 10, 472),
        Bytes(569, 1, 482),
    };
    rows.insert(rows.end(), more.begin(), more.end());
    // Box 1, and boxes 3 and 4 as its copies.
    for (std::size_t box : {483u, 515u, 531u}) {
        const std::vector<Row> b = {Bytes(570, 1, box), Fixed(box + 1, std::string(1, '\0')), Bytes(571, 7, box + 2),
                                    Fixed(box + 9, std::string(1, '\0')), Bytes(578, 1, box + 10),
                                    Bytes(579, 1, box + 11), Fixed(box + 12, "\x71\x7f\x1e\x1f")};
        rows.insert(rows.end(), b.begin(), b.end());
    }
    // Box 2: fixed values; Shadow, ShadowAttr and OKAttr as in box 1.
    const std::vector<Row> box2 = {Fixed(499, std::string("\x01\x00\x09\x01\x09\x09", 6)), Bytes(575, 1, 505),
                                   Bytes(576, 1, 506), Fixed(507, std::string("\x0b\x00", 2)), Bytes(578, 1, 509),
                                   Fixed(510, "\x07\x07\x0f\x1f\x1b")};
    rows.insert(rows.end(), box2.begin(), box2.end());
    Run("theme.dat", 768, "theme.new", 576, rows, [](TUpdateContext& c) {
        return ConvertThemeRecords(c) == TThemeStep::Done;
    });
}

// The configuration steps over a record whose every byte is told apart by
// its position: each listed change, and every other byte as it was.
class ConfigTableTest : public dutest::StepTest {
protected:
    std::string Before() {
        std::string rec(5282, '\0');
        for (std::size_t i = 0; i < rec.size(); ++i) rec[i] = static_cast<char>(1 + (i * 7) % 251);
        rec.replace(0, 9, Str("1.12 A37", 8));
        rec.replace(17, 81, Str(tree.SystemPath, 80));
        rec.replace(1158, 21, Str("MiXed.Theme", 20));
        return rec;
    }
    template <typename F>
    void Check(F step, const std::vector<std::pair<std::size_t, std::string>>& changes) {
        WriteTree();
        const std::string before = Before();
        ASSERT_TRUE(WriteFileBytes(dir / "tavrin.dat", before));
        ASSERT_TRUE(step(ctx)) << Console();
        const std::string after = ReadFileBytes(dir / "tavrin.new");
        ASSERT_EQ(after.size(), before.size());
        std::string want = before;
        for (const auto& [offset, bytes] : changes) want.replace(offset, bytes.size(), bytes);
        for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(after[i], want[i]) << "byte " << i;
    }
    static std::string Zeros(std::size_t n) { return std::string(n, '\0'); }
    static std::vector<std::pair<std::size_t, std::string>> PatternEntries() {
        std::vector<std::pair<std::size_t, std::string>> v;
        for (std::size_t e : {2656u, 2691u, 2726u, 2761u}) {
            v.push_back({e, std::string("\x00\x00", 2) + Le(9, 2) + Le(1000, 4) + "\x01"});
            v.push_back({e + 9, std::string(1, '\x13') + "YYYY.MM.DD HH:II:SS" + Zeros(6)});
        }
        v.push_back({4124, "\x32"});
        return v;
    }
};

TEST_F(ConfigTableTest, StepA37) {
    const std::string at503 = Before().substr(503, 81);
    Check(ConfigStepA37, {{13, Zeros(4)},
                          {1137, Zeros(21)},
                          {2586, Zeros(210)},
                          {4391, Zeros(22)},
                          {4414, Zeros(22)},
                          {4471, Zeros(33)},
                          {4525, Zeros(1)},
                          {4558, at503},
                          {4639, Zeros(7)},
                          {4727, "\x01"},
                          {4728, Zeros(1)},
                          {4735, Zeros(31)},
                          {4883, Zeros(399)}});
}

TEST_F(ConfigTableTest, StepA39) {
    auto changes = PatternEntries();
    changes.push_back({4883, "\x01\x07" + Zeros(4) + Le(1000, 4)});
    Check(ConfigStepA39, changes);
}

TEST_F(ConfigTableTest, ThemeStep) {
    auto changes = PatternEntries();
    changes.push_back({341, Str(tree.SystemPath + "themes/", 80)});
    changes.push_back({1158, Str("mixed.theme", 20)});
    Check(ConfigStepThemes, changes);
}

}  // namespace
