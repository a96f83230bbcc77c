#pragma once
// File base lists (.dir, .des, .dfx) written from field values and read
// back, for the tests of the processes that rewrite them.
#include <cstdint>
#include <string>
#include <vector>

#include "bbs/filelist/filelist.h"
#include "tests/keldo/records_fixture.h"
#include "tests/support/tempdir.h"

namespace keldotest {

struct ListedFile {
    std::string Name;
    std::int32_t Size = 0;
    std::uint8_t Flags = 0;
    std::int32_t Date = 0;
    std::int32_t Value = 0;
    std::vector<std::string> Desc;
};

// Writes dataDir + fileName + ".dir", ".des" and ".dfx". Each description
// is appended to the .des after `gap` bytes of text no entry points at (as
// replaced descriptions leave behind).
inline bool WriteFileList(const std::string& dataDir, const std::string& fileName,
                          const std::vector<ListedFile>& files, std::size_t gap = 0) {
    std::string dir, des, dfx;
    for (const ListedFile& f : files) {
        des += std::string(gap, '~');
        RecFileEntry e{};
        e.FileName.SetClean(f.Name);
        e.Size = f.Size;
        e.FileDate = f.Date;
        e.Uploader.SetClean("Uploader");
        e.Flags = f.Flags;
        e.Value = f.Value;
        e.DescOffset = static_cast<std::int32_t>(des.size());
        e.DescLines = static_cast<std::uint8_t>(f.Desc.size());
        for (const std::string& line : f.Desc) {
            des += static_cast<char>(line.size());
            des += line;
        }
        dir.append(reinterpret_cast<const char*>(&e), sizeof e);
        const std::uint64_t hash = FileNameHash(f.Name);
        dfx.append(reinterpret_cast<const char*>(&hash), sizeof hash);
    }
    return testsupport::WriteFileBytes(dataDir + fileName + ".dir", dir) &&
           testsupport::WriteFileBytes(dataDir + fileName + ".des", des) &&
           testsupport::WriteFileBytes(dataDir + fileName + ".dfx", dfx);
}

struct ReadListedFile {
    RecFileEntry Entry{};
    std::vector<std::string> Desc;
    bool DescWhole = true;  // every line lay inside the .des
};

// The entries of a .dir with their descriptions read from the .des by
// their offsets.
inline std::vector<ReadListedFile> ReadFileList(const std::string& dataDir, const std::string& fileName) {
    const std::string des = testsupport::ReadFileBytes(dataDir + fileName + ".des");
    std::vector<ReadListedFile> out;
    for (const RecFileEntry& e : ReadRecords<RecFileEntry>(dataDir + fileName + ".dir")) {
        ReadListedFile r;
        r.Entry = e;
        std::size_t at = static_cast<std::size_t>(e.DescOffset);
        for (int i = 0; i < e.DescLines; ++i) {
            if (at >= des.size()) {
                r.DescWhole = false;
                break;
            }
            const std::size_t len = static_cast<unsigned char>(des[at]);
            if (at + 1 + len > des.size()) {
                r.DescWhole = false;
                break;
            }
            r.Desc.push_back(des.substr(at + 1, len));
            at += 1 + len;
        }
        out.push_back(r);
    }
    return out;
}

inline std::vector<std::string> ListedNames(const std::vector<ReadListedFile>& files) {
    std::vector<std::string> names;
    for (const ReadListedFile& f : files) names.push_back(f.Entry.FileName.Str());
    return names;
}

// The .dfx holds exactly the hash of each .dir entry's name, in order.
inline bool IndexMatchesList(const std::string& dataDir, const std::string& fileName) {
    const auto entries = ReadRecords<RecFileEntry>(dataDir + fileName + ".dir");
    const auto index = ReadRecords<RecFileIndex>(dataDir + fileName + ".dfx");
    if (entries.size() != index.size()) return false;
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (index[i].Crc != FileNameHash(entries[i].FileName.Str())) return false;
    return true;
}

}  // namespace keldotest
