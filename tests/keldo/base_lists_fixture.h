#pragma once
// For the tests of the processes that make bases and file lists: a base's
// .dir/.des/.dfx written and read back through the list readers, with the
// check that the three stay in step, the records of a data file, and the
// log of the last run.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "bbs/data/config.h"
#include "bbs/filelist/filelist.h"
#include "lib/text/strings.h"
#include "tests/keldo/keldo_run.h"
#include "tests/keldo/records_fixture.h"
#include "tests/support/datatree.h"
#include "tests/support/tempdir.h"

namespace keldotest {

struct ListEntry {
    std::string Name;
    std::int32_t Size = 0;
    std::int32_t FileDate = 0;
    std::string Uploader;
    std::uint8_t Flags = 0;
    std::vector<std::string> Desc;

    bool operator==(const ListEntry&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const ListEntry& f) {
    os << "{" << f.Name << " " << f.Size << " " << f.FileDate << " '" << f.Uploader << "' " << int(f.Flags) << " [";
    for (const std::string& d : f.Desc) os << "'" << d << "' ";
    return os << "]}";
}

// The list readers look in Config.DataPath.
inline void UseTree(const testsupport::DataTree& tree) { Config = tree.Config; }

inline RecFileBase ListBase(const std::string& fileName) {
    RecFileBase b{};
    b.FileName.SetClean(fileName);
    return b;
}

// The entries of a base, read with the list readers. Fails the test when
// the .dir and .dfx disagree in length or in any hash, when a file is not
// made of whole records, or when a description cannot be read.
inline std::vector<ListEntry> ReadLists(const testsupport::DataTree& tree, const std::string& fileName) {
    UseTree(tree);
    const std::string dir = testsupport::ReadFileBytes(FileListPath(fileName, ".dir"));
    const std::string dfx = testsupport::ReadFileBytes(FileListPath(fileName, ".dfx"));
    std::vector<ListEntry> out;
    EXPECT_EQ(dir.size() % sizeof(RecFileEntry), 0u) << fileName;
    EXPECT_EQ(dfx.size() % sizeof(RecFileIndex), 0u) << fileName;
    const std::size_t n = dir.size() / sizeof(RecFileEntry);
    EXPECT_EQ(dfx.size() / sizeof(RecFileIndex), n) << fileName << ": .dfx out of step with .dir";
    const RecFileBase base = ListBase(fileName);
    for (std::size_t i = 0; i < n; ++i) {
        RecFileEntry e;
        std::memcpy(&e, dir.data() + i * sizeof e, sizeof e);
        ListEntry f;
        f.Name = e.FileName.Str();
        f.Size = e.Size;
        f.FileDate = e.FileDate;
        f.Uploader = e.Uploader.Str();
        f.Flags = e.Flags;
        EXPECT_TRUE(ReadFileDescription(base, e, f.Desc)) << f.Name;
        if ((i + 1) * sizeof(RecFileIndex) <= dfx.size()) {
            RecFileIndex h;
            std::memcpy(&h, dfx.data() + i * sizeof h, sizeof h);
            EXPECT_EQ(h.Crc, FileNameHash(f.Name)) << "hash of record " << i << " " << f.Name;
        }
        out.push_back(f);
    }
    return out;
}

// Appends entries to a base's lists through the library (descriptions,
// entries, hashes).
inline void AddListed(const testsupport::DataTree& tree, const std::string& fileName,
                      const std::vector<ListEntry>& files) {
    UseTree(tree);
    const RecFileBase base = ListBase(fileName);
    for (const ListEntry& f : files) {
        RecFileEntry e{};
        e.FileName.SetClean(f.Name);
        e.Size = f.Size;
        e.FileDate = f.FileDate;
        e.Uploader.SetClean(f.Uploader);
        e.Flags = f.Flags;
        ASSERT_GE(AddFileEntry(base, e, f.Desc), 0) << f.Name;
    }
}

// The three list files of a base, for comparing two runs.
inline std::string ListBytes(const testsupport::DataTree& tree, const std::string& fileName) {
    UseTree(tree);
    std::string all;
    for (const char* ext : {".dir", ".des", ".dfx"})
        all += std::string(ext) + ":" + testsupport::ReadFileBytes(FileListPath(fileName, ext)) + "\n";
    return all;
}


// The log texts of the last run only: from its "Startup using" line on.
inline std::vector<std::string> LastRunTexts(const std::string& logText) {
    std::vector<std::string> texts = LogTexts(logText);
    std::size_t from = 0;
    for (std::size_t i = 0; i < texts.size(); ++i)
        if (texts[i].rfind("Startup using ", 0) == 0) from = i;
    return std::vector<std::string>(texts.begin() + static_cast<std::ptrdiff_t>(from), texts.end());
}

// Runs keldo -NOSCREEN in dir on the tree's INI file (exit code 0
// expected); the log texts of that run.
inline std::vector<std::string> RunForLog(const KeldoTree& t, const std::string& dir,
                                          std::int64_t now = kFixedNow) {
    auto r = RunKeldo(dir, {"-NOSCREEN"}, now);
    EXPECT_EQ(r.ExitCode, 0) << r.Stderr;
    return LastRunTexts(testsupport::ReadFileBytes(t.LogPath()));
}

// "Results: <text> in #" is among the log texts (seconds masked).
inline bool HasResult(const std::vector<std::string>& texts, const std::string& result) {
    for (const std::string& t : texts)
        if (t.rfind("Results: " + result + " in ", 0) == 0) return true;
    return false;
}


}  // namespace keldotest
