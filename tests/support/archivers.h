#pragma once
// archive.dat records with Linux command lines for the real archivers, and
// builders for archives the archivers themselves cannot make (a zip with
// a symbolic link or a "../" member, an LZH file for the extract-only lha).
#include <cstdint>
#include <string>
#include <vector>

#include "bbs/data/records.h"

namespace testsupport {

// A record for archive.dat: OS 0 unless given, active unless told otherwise.
RecArchive MakeArchiver(const std::string& ext, const std::string& pack, const std::string& unpack,
                        std::uint8_t os = 0, bool active = true);

// zip/unzip: pack stores names only; unpack overwrites, matches the member
// mask in any letter case.
RecArchive ZipArchiver();
// arj: names only both ways. arj matches member names by letter case and
// DOS archives store them upper-cased, so the unpack takes every member.
RecArchive ArjArchiver();
// lhasa extracts only: no pack command.
RecArchive LhaArchiver();
// ZIP, ARJ and LZH.
std::vector<RecArchive> LinuxArchivers();

// Writes dataDir + "archive.dat" holding exactly these records.
bool WriteArchiveDat(const std::string& dataDir, const std::vector<RecArchive>& records);

struct ArchiveMember {
    std::string Name;
    std::string Data;      // for a link: its target
    bool Symlink = false;
};
// A zip file (stored members, Unix attributes) holding the members as named.
std::string BuildZip(const std::vector<ArchiveMember>& members);
// An LZH file (level 0 headers, -lh0- stored) holding the members.
std::string BuildLzh(const std::vector<ArchiveMember>& members);

// The archiver programs the tests run.
inline const char* const kZipProgram = "/usr/bin/zip";
inline const char* const kUnzipProgram = "/usr/bin/unzip";
inline const char* const kArjProgram = "/usr/bin/arj";
inline const char* const kLhaProgram = "/usr/bin/lha";

}  // namespace testsupport
