/*
 * Checks the steps that update the configuration record tavrin.dat, byte by byte. SetUp fills the
 * record from offset 341 on with a pattern and keeps the image in before. A test runs a step,
 * commits the tavrin.new it wrote, applies the expected changes to a copy of the old image and
 * compares the whole record, so a change at an unexpected offset fails too. The remaining tests
 * cover refused, short and failed cases, in which tavrin.dat has to stay as it was.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "dataupdate/steps.h"
#include "lib/platform/faults.h"
#include "tests/dataupdate/step_fixture.h"

namespace {

using dutest::FileMode;
using dutest::Diff;
using dutest::Snapshot;
using testsupport::ReadFileBytes;

constexpr std::size_t kConfigSize = 5282;

// Bytes 341 to the end carry a pattern, so that every byte a step leaves
// alone can be told from one it clears.
std::string Pattern(std::size_t from, std::size_t to) {
    std::string s;
    // The values run from 0x20 to 0x79, so none is zero and a cleared byte stands out. They repeat
    // after 90 bytes, which also reveals most shifted copies. Offset 341 gives 2387 % 90 = 47 and
    // so 0x4F.
    for (std::size_t i = from; i < to; ++i) s += static_cast<char>(0x20 + (i * 7) % 90);
    return s;
}

// Replaces count bytes with as many others, so the image keeps its size and later offsets stay
// valid.
void Fill(std::string& image, std::size_t offset, std::size_t count, char value) { image.replace(offset, count, count, value); }

// Writes a length byte and the text, and leaves the rest of the field alone. Where the expected
// field has a zero tail, Fill has to come first.
void SetStr(std::string& image, std::size_t offset, const std::string& text) {
    image[offset] = static_cast<char>(text.size());
    image.replace(offset + 1, text.size(), text);
}

// Stores the lowest byte first: 1000 in four bytes becomes E8 03 00 00.
void SetLe(std::string& image, std::size_t offset, std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) image[offset + static_cast<std::size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// The four date pattern entries and byte 4124 as the later steps leave them.
void PatternDefaults(std::string& image) {
    // Four entries of 35 bytes, at 2656, 2691, 2726 and 2761. In each, the length byte at 9 and
    // the 19 characters after it end at 28, so the last six bytes stay zero.
    for (std::size_t e = 2656; e < 2796; e += 35) {
        Fill(image, e, 35, '\0');
        SetLe(image, e + 2, 9, 2);
        SetLe(image, e + 4, 1000, 4);
        image[e + 8] = 1;
        SetStr(image, e + 9, "YYYY.MM.DD HH:II:SS");
    }
    image[4124] = 50;
}

class ConfigStepTest : public dutest::StepTest {
protected:
    void SetUp() override {
        // ConfigRaw is keyed by offset. The first 341 bytes keep what the tree writes there, such
        // as the version and the system path, which the steps need in readable form.
        tree.ConfigRaw[kConfigHeadSize] = Pattern(kConfigHeadSize, kConfigSize);
        WriteTree();
        before = ReadFileBytes(dir / "tavrin.dat");
        ASSERT_EQ(before.size(), kConfigSize);
    }
    std::string After() const { return ReadFileBytes(dir / "tavrin.dat"); }
    static constexpr std::size_t kConfigHeadSize = 341;
    std::string before;
};

TEST_F(ConfigStepTest, A37ClearsAndSetsItsFieldsAndKeepsEveryOtherByte) {
    ASSERT_TRUE(ConfigStepA37(ctx));
    EXPECT_EQ(Console(), "- Updating Base configuration to 1.12 : Success\n");
    // Nothing is replaced before the commit.
    EXPECT_EQ(After(), before);
    EXPECT_TRUE(testsupport::FileExists(dir / "tavrin.new"));
    Commit();
    std::string want = before;
    // The ranges are offset and length. The one at 2586 reaches 2795 and so takes in all four date
    // pattern entries; the one at 4883 runs to the end of the record at 5282.
    for (auto [offset, count] : {std::pair<std::size_t, std::size_t>{1137, 21}, {2586, 210}, {4391, 22}, {4414, 22},
                                 {4471, 33}, {4639, 7}, {4735, 31}, {4883, 399}, {13, 4}})
        Fill(want, offset, count, '\0');
    want[4525] = 0;
    // The 81-byte field at 503 is copied to 4558 and also stays in its old place. The copy ends at
    // 4638, directly before the cleared range at 4639.
    want.replace(4558, 81, before.substr(503, 81));
    want[4727] = 1;
    want[4728] = 0;
    EXPECT_EQ(After(), want);
    // The version and the paths are as they were read.
    EXPECT_EQ(After().substr(0, 9), before.substr(0, 9));
}

TEST_F(ConfigStepTest, A37TwiceGivesTheSameRecordAsOnce) {
    ASSERT_TRUE(ConfigStepA37(ctx));
    Commit();
    const std::string once = After();
    ASSERT_TRUE(ConfigStepA37(ctx));
    Commit();
    EXPECT_EQ(After(), once);
}

// Starts from the raw pattern instead of the zeros A37 would leave, which proves that the step
// clears each entry before setting it.
TEST_F(ConfigStepTest, A39SetsThePatternEntriesWhateverA37LeftThere) {
    ASSERT_TRUE(ConfigStepA39(ctx));
    EXPECT_EQ(Console(), "Updating Base configuration to 1.12 : Success\n");
    Commit();
    std::string want = before;
    PatternDefaults(want);
    want[4883] = 1;
    want[4884] = 7;
    Fill(want, 4885, 4, '\0');
    SetLe(want, 4889, 1000, 4);
    EXPECT_EQ(After(), want);
}

TEST_F(ConfigStepTest, ThemeStepLowersTheDefaultThemeAndPointsAtTheThemesDirectory) {
    std::string image = before;
    SetStr(image, 1158, "MyTHEME");
    SetStr(image, 341, "C:\\OLD\\THEMES\\");
    ASSERT_TRUE(testsupport::WriteFileBytes(dir / "tavrin.dat", image));
    ASSERT_TRUE(ConfigStepThemes(ctx));
    EXPECT_EQ(Console(), "Updating Base configuration to 1.12 : Success\n");
    Commit();
    std::string want = image;
    Fill(want, 341, 81, '\0');
    SetStr(want, 341, tree.SystemPath + "themes/");
    // The name is shorter than before or the field held other bytes, so the whole 21 bytes are
    // expected to be zero behind the new text.
    Fill(want, 1158, 21, '\0');
    SetStr(want, 1158, "mytheme");
    PatternDefaults(want);
    EXPECT_EQ(After(), want);
}

TEST_F(ConfigStepTest, ThemeStepBuildsThePathWithNativeSeparators) {
    std::string image = before;
    // This path has backslashes and no separator at its end. The step has to convert the first and
    // add the second, giving 14 characters, the 0x0E of the length byte.
    SetStr(image, 17, "D:\\BBS");
    ASSERT_TRUE(testsupport::WriteFileBytes(dir / "tavrin.dat", image));
    ASSERT_TRUE(ConfigStepThemes(ctx));
    Commit();
    EXPECT_EQ(After().substr(341, 1 + 14), std::string(1, '\x0e') + "D:/BBS/themes/");
}

// A path that does not fit the field is refused, never cut into another path.
TEST_F(ConfigStepTest, ThemeStepRefusesAThemePathTooLongForItsField) {
    std::string image = before;
    // The path has 75 characters and themes/ adds 7, which makes 82, while the 81-byte field holds
    // a length byte and 80 characters.
    SetStr(image, 17, "/" + std::string(73, 'x') + "/");
    ASSERT_TRUE(testsupport::WriteFileBytes(dir / "tavrin.dat", image));
    EXPECT_FALSE(ConfigStepThemes(ctx));
    EXPECT_EQ(Console(), "Updating Base configuration to 1.12 : THEME PATH TOO LONG\n");
    EXPECT_EQ(After(), image);
    EXPECT_FALSE(testsupport::FileExists(dir / "tavrin.new"));
    EXPECT_TRUE(ctx.Commit.Empty());
}

TEST_F(ConfigStepTest, MissingOrShortRecordFailsWithItsLine) {
    std::remove((dir / "tavrin.dat").c_str());
    EXPECT_FALSE(ConfigStepA37(ctx));
    EXPECT_EQ(Console(), "- Updating Base configuration to 1.12 : CANNOT OPEN TAVRIN.DAT\n");
    // One byte less than the 341 bytes before the pattern. A record this short is refused, whereas
    // the next test has one of 4000 bytes accepted.
    ASSERT_TRUE(testsupport::WriteFileBytes(dir / "tavrin.dat", before.substr(0, 340)));
    EXPECT_FALSE(ConfigStepA39(ctx));
    EXPECT_NE(Console().find("Updating Base configuration to 1.12 : CANNOT READ TAVRIN.DAT\n"), std::string::npos);
    EXPECT_EQ(ReadFileBytes(dir / "tavrin.dat"), before.substr(0, 340));
    EXPECT_FALSE(testsupport::FileExists(dir / "tavrin.new"));
    EXPECT_TRUE(ctx.Commit.Empty());
}

TEST_F(ConfigStepTest, AnOlderShorterRecordIsZeroFilledToTheCurrentSize) {
    ASSERT_TRUE(testsupport::WriteFileBytes(dir / "tavrin.dat", before.substr(0, 4000)));
    ASSERT_TRUE(ConfigStepA39(ctx));
    Commit();
    // The fields that A39 sets at 4124 and from 4883 on lie past the old end at 4000, so the
    // record has to be extended before they can be written.
    std::string want = before.substr(0, 4000) + std::string(kConfigSize - 4000, '\0');
    PatternDefaults(want);
    want[4883] = 1;
    want[4884] = 7;
    SetLe(want, 4889, 1000, 4);
    EXPECT_EQ(After(), want);
}

TEST_F(ConfigStepTest, AFailedWriteLeavesTheOnlyRecordAlone) {
    const auto files = Snapshot(dir.Path());
    FaultFailNth(FaultOp::Write, 1, 101);
    EXPECT_FALSE(ConfigStepA37(ctx));
    EXPECT_EQ(Console(), "- Updating Base configuration to 1.12 : CANNOT WRITE TAVRIN.NEW\n");
    EXPECT_EQ(Diff(files, Snapshot(dir.Path())), "");
    EXPECT_TRUE(ctx.Commit.Empty());
    FaultClearAll();
    // Here the data is written but the sync fails. The step must not count the file as stored, and
    // has to remove tavrin.new again.
    FaultFailNth(FaultOp::Sync, 1, 101);
    EXPECT_FALSE(ConfigStepA39(ctx));
    EXPECT_EQ(Diff(files, Snapshot(dir.Path())), "");
}

TEST_F(ConfigStepTest, TheNewRecordKeepsTheFileMode) {
    ASSERT_EQ(chmod((dir / "tavrin.dat").c_str(), 0640), 0);
    ASSERT_TRUE(ConfigStepA37(ctx));
    EXPECT_EQ(FileMode(dir / "tavrin.new"), 0640u);
}

}  // namespace
