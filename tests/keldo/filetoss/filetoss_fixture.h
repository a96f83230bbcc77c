#pragma once
// A data tree for FileToss and AutoHatch runs: own address 2:250/1, a file
// base "files1" for the area TESTAREA, the sending node 2:250/5 with the
// TIC password "SECRET", and builders for TIC files in the inbound.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "bbs/filelist/filelist.h"
#include "lib/hash/crc.h"
#include "lib/text/strings.h"
#include "tests/keldo/keldo_run.h"
#include "tests/keldo/process_run.h"
#include "tests/support/tempdir.h"

namespace filetosstest {

namespace fs = std::filesystem;

inline std::string Crc(const std::string& data) {
    return NumToHex(~Crc32Buffer(0xFFFFFFFFu, data.data(), data.size()), 8);
}

inline std::string Join(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& l : lines) out += l + "\r\n";
    return out;
}

template <typename Rec>
std::vector<Rec> ReadRecords(const std::string& path) {
    const std::string bytes = testsupport::ReadFileBytes(path);
    std::vector<Rec> out(bytes.size() / sizeof(Rec));
    if (!out.empty()) std::memcpy(out.data(), bytes.data(), out.size() * sizeof(Rec));
    return out;
}

inline std::vector<std::string> Names(const std::string& dir) {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

inline bool Has(const std::vector<std::string>& log, const std::string& line) {
    return std::find(log.begin(), log.end(), line) != log.end();
}

class FileTossTest : public ::testing::Test {
protected:
    FileTossTest() {
        t.Tree.AddFileBase(1, "files1", "TESTAREA");
        RecEchoNode& n = t.Tree.AddEchoNode(1, RecNetAddress{2, 250, 5, 0});
        n.TicPassword.SetClean("SECRET");
    }

    std::string Root() const { return dir.Path(); }
    std::string Inbound() const { return t.Tree.Config.InboundPath.Str(); }
    std::string Data() const { return t.Tree.DataDir(); }
    std::string BadDir() const { return Root() + "bad/"; }
    std::string FilesDir(const std::string& base) const { return Root() + "files/" + base + "/"; }

    // A TIC from 2:250/5 to 2:250/1 for data as file, with its size and CRC.
    static std::vector<std::string> TicLines(const std::string& file, const std::string& data,
                                             const std::string& area = "TESTAREA") {
        return {"Area " + area, "File " + file,       "Size " + std::to_string(data.size()),
                "Crc " + Crc(data), "From 2:250/5",   "To 2:250/1",
                "Pw secret"};
    }
    // Writes the file (unless data is null) and the TIC into the inbound.
    void Announce(const std::string& ticName, const std::string& file, const std::string* data,
                  const std::vector<std::string>& lines) {
        if (data) {
            ASSERT_TRUE(testsupport::WriteFileBytes(Inbound() + file, *data));
        }
        ASSERT_TRUE(testsupport::WriteFileBytes(Inbound() + ticName, Join(lines)));
    }

    // Writes the tree and the INI (switches in general, keys of section
    // FileToss after the defaults) and runs keldo; the log texts with the
    // seconds of result lines masked.
    std::vector<std::string> Run(const std::string& tossKeys, const std::string& general = "FileToss=TRUE",
                                 const std::string& more = "") {
        std::vector<std::string> texts;
        [&] {
            ASSERT_TRUE(t.Write(general, "[FileToss]\r\ndir_prefix=" + DirPrefix + "\r\n" + tossKeys + "\r\n" +
                                             more));
            if (afterWrite) afterWrite();
            auto r = keldotest::RunKeldo(Root(), {"-NOSCREEN"}, keldotest::kFixedNow, Env);
            EXPECT_EQ(r.ExitCode, ExitCode) << r.Stderr;
        }();
        for (auto& s : keldotest::LogTexts(testsupport::ReadFileBytes(t.LogPath())))
            texts.push_back(keldotest::MaskSeconds(s));
        return texts;
    }

    static std::string Result(int import, int toss, int hatch, int bad) {
        return "Results: " + std::to_string(import) + " import, " + std::to_string(toss) + " toss, " +
               std::to_string(hatch) + " hatch, " + std::to_string(bad) + " bad in #";
    }

    std::vector<RecFileEntry> Entries(const std::string& base) const {
        return ReadRecords<RecFileEntry>(Data() + base + ".dir");
    }
    // The description lines of an entry.
    std::vector<std::string> Description(const std::string& base, const RecFileEntry& e) const {
        const std::string des = testsupport::ReadFileBytes(Data() + base + ".des");
        std::vector<std::string> out;
        std::size_t pos = static_cast<std::size_t>(e.DescOffset);
        for (int i = 0; i < e.DescLines && pos < des.size(); ++i) {
            const auto len = static_cast<unsigned char>(des[pos]);
            out.push_back(des.substr(pos + 1, len));
            pos += 1 + len;
        }
        return out;
    }

    testsupport::TempDir dir;
    keldotest::KeldoTree t{dir.Path()};
    std::function<void()> afterWrite;
    // Further environment of the run, and the exit code it must end with.
    std::string Env;
    int ExitCode = 0;
    std::string DirPrefix = dir.Path() + "files/fd_";
};

}  // namespace filetosstest
