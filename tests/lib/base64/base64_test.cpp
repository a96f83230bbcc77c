/*
 * Checks Base64Encode and Base64Decode in both directions, first against fixed pairs and then
 * against the system's base64 command. Shell runs that command and returns what it prints, while a
 * TempDir holds its input files. Decoding follows one rule throughout: it stops at the first
 * character outside the alphabet and returns the whole bytes gathered so far.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>

#include "lib/base64/base64.h"
#include "tests/support/tempdir.h"

namespace {

using testsupport::RandomBytes;

// Output of a shell command; the test fails when the command does.
std::string Shell(const std::string& command) {
    std::string out;
    std::FILE* p = popen(command.c_str(), "r");
    if (!p) {
        ADD_FAILURE() << "cannot run " << command;
        return out;
    }
    char buf[4096];
    // The count from fread sets how much is appended, so zero bytes in decoded output survive.
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    int status = pclose(p);
    EXPECT_EQ(status, 0) << command;
    return out;
}

TEST(Base64, Examples) {
    struct {
        const char* plain;
        const char* coded;
    } cases[] = {{"", ""}, {"M", "TQ=="}, {"Ma", "TWE="}, {"Man", "TWFu"}, {"Many", "TWFueQ=="}};
    for (const auto& c : cases) {
        EXPECT_EQ(Base64Encode(c.plain), c.coded);
        EXPECT_EQ(Base64Decode(c.coded), c.plain);
    }
}

TEST(Base64, DecodeStopsAtFirstForeignCharacter) {
    struct {
        // A std::string carries its length, so the case with an embedded zero byte keeps all five
        // characters.
        std::string coded;
        std::string plain;
    } cases[] = {
        {"TW\r\nFu", "M"},     // the CR ends it; 12 bits give one byte
        {"TWE=TWFu", "Ma"},    // nothing after "=" is read
        {"TW Fu", "M"},
        {"TWFu\n", "Man"},
        {"@TWFu", ""},
        {"T", ""},             // six bits are no byte
        {std::string("TW\0Fu", 5), "M"},
        {"TWFu\xC3\xA9TWFu", "Man"},
    };
    for (const auto& c : cases) EXPECT_EQ(Base64Decode(c.coded), c.plain) << c.coded;
}

TEST(Base64, MatchesCoreutils) {
    testsupport::TempDir dir;
    // The sizes leave remainders 1, 2 and 0 when divided by 3, giving padded and unpadded endings;
    // 65537 also overfills Shell's buffer.
    for (std::size_t n : {1u, 2u, 3u, 4u, 5u, 57u, 58u, 1000u, 65537u}) {
        std::string data = RandomBytes(n, static_cast<unsigned>(n));
        std::string plainFile = dir / ("p" + std::to_string(n));
        ASSERT_TRUE(testsupport::WriteFileBytes(plainFile, data));
        std::string theirs = Shell("base64 -w 0 '" + plainFile + "'");
        EXPECT_EQ(Base64Encode(data), theirs) << n;
        EXPECT_EQ(Base64Decode(theirs), data) << n;
        std::string codedFile = dir / ("c" + std::to_string(n));
        ASSERT_TRUE(testsupport::WriteFileBytes(codedFile, Base64Encode(data)));
        EXPECT_EQ(Shell("base64 -d '" + codedFile + "'"), data) << n;
    }
}

TEST(Base64, WrappedTextDecodesOnlyTheFirstLine) {
    testsupport::TempDir dir;
    std::string data = RandomBytes(200, 42);
    ASSERT_TRUE(testsupport::WriteFileBytes(dir / "p", data));
    std::string wrapped = Shell("base64 '" + (dir / "p") + "'");  // lines of 76 characters
    ASSERT_EQ(wrapped[76], '\n');
    // A line of 76 characters is 19 groups of four, so 19 * 3 = 57 bytes come back before the
    // newline.
    EXPECT_EQ(Base64Decode(wrapped), data.substr(0, 57));
}

}  // namespace
