/*
 * Fills a scratch directory, loads it once into an index and asks that index for names, flags and
 * a size, then checks what a failed load leaves behind.
 */
#include "keldo/dir_index.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/tempdir.h"

namespace {

using testsupport::TempDir;
using testsupport::WriteFileBytes;

// Names are found as the file layer finds them: the exact spelling first,
// else the first case variant in byte order.
TEST(DirIndex, ExactSpellingFirstThenTheFirstVariant) {
    TempDir dir;
    for (const char* name : {"aBC", "abc", "Abc", "other.zip"}) ASSERT_TRUE(WriteFileBytes(dir / name, name));
    std::filesystem::create_directory(dir / "Sub");
    std::filesystem::create_symlink(dir / "abc", dir / "link");
    TDirIndex index;
    ASSERT_TRUE(index.Load(dir.Path()));
    struct Case {
        const char* name;
        const char* found;  // nullptr: none
    };
    // "ABC" has no exact entry, so its variants are taken in byte order: A (0x41) sorts before a
    // (0x61), which puts "Abc" first.
    const Case cases[] = {
        {"abc", "abc"}, {"aBC", "aBC"}, {"ABC", "Abc"}, {"abC", "Abc"}, {"OTHER.ZIP", "other.zip"},
        {"sub", "Sub"}, {"LINK", "link"}, {"missing", nullptr}, {"", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const FsDirEntry* e = index.Find(c.name);
        if (c.found == nullptr) {
            EXPECT_EQ(e, nullptr);
            continue;
        }
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->Name, c.found);
    }
    EXPECT_TRUE(index.Find("sub")->IsDir);
    EXPECT_TRUE(index.Find("link")->IsLink);
    EXPECT_FALSE(index.Find("link")->IsPlainFile);
    // Each file holds its own name as its contents, hence 9 bytes.
    EXPECT_EQ(index.Find("other.zip")->Size, 9);

    // A failed Load drops the entries of the earlier one too.
    EXPECT_FALSE(index.Load(dir / "none/"));
    EXPECT_EQ(index.Find("abc"), nullptr);
}

}  // namespace
