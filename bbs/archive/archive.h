#pragma once
// External archivers from "archive.dat", shell commands, archive type by
// the first bytes, and the FILE_ID.DIZ / FILE_ID.ANS import of uploads.
//
// Every value put into a command line is quoted for /bin/sh; values that
// hold '"', '%', NUL, CR or LF are refused and nothing runs. Children read
// /dev/null and write to the shell output file (or nowhere), never to the
// screen.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "bbs/data/records.h"

inline constexpr std::uint8_t kArchiverPack = 1;
inline constexpr std::uint8_t kArchiverUnpack = 2;

// Result of RunArchiver / RunShellCommand when nothing was run.
inline constexpr int kArchiverNotRun = -1;

// Description lines: 200 characters each; KELDO's callers keep room for 100.
inline constexpr std::size_t kDescLineLength = 200;
inline constexpr std::size_t kDescLinesCapacity = 100;

// Screen save and restore around a child, set by a program that has a
// console screen (either may be null). The console cannot be depended on
// here: BORTHEN has none.
using ShellScreenHook = void (*)();
void SetShellScreenHooks(ShellScreenHook save, ShellScreenHook restore);

// File the output of children is appended to; empty (the default) discards it.
void SetShellOutputFile(const std::string& path);
const std::string& ShellOutputFile();

// Runs command through /bin/sh -c, in workDir when it is not empty (the
// child's directory only; ours never changes). Result: the exit code, or
// kArchiverNotRun when the command was refused (NUL, CR, LF, too long) or
// could not be started. The screen is saved before and restored after.
int RunShellCommand(const std::string& workDir, const std::string& command);

// First active record of archive.dat for this OS whose Ext equals type
// (compared upper-cased). False when none or the file cannot be opened.
bool FindArchiver(const std::string& type, RecArchive& rec);

// Fills a template: %1 archive, %2 fileMask, %3 path, each quoted for the
// shell; "%" and any other character is dropped, a lone "%" at the end too.
// In a pack command (mode 1) the '*' and '?' of fileMask stay outside the
// quotes so that the shell expands them against the disk. False, with
// command empty, when a substituted value holds '"', '%', NUL, CR or LF.
bool BuildArchiverCommand(const std::string& tmpl, std::uint8_t mode, const std::string& archive,
                          const std::string& fileMask, const std::string& path, std::string& command);

// Packs (mode 1) or unpacks (mode 2) archive with the archiver for ext (or,
// when ext is empty, the archive's extension). cmdLine: the command that
// was run, or empty. Result: the archiver's exit code, or kArchiverNotRun
// when nothing ran (no archiver, "@" template, refused value). The "@TEXTDIZ"
// template extracts the marked description of a text file into path instead.
int RunArchiver(std::string& cmdLine, const std::string& path, const std::string& archive, const std::string& ext,
                const std::string& fileMask, std::uint8_t mode);

// Unpacks archive (members matching fileMask) into a new, empty directory
// made inside parentDir. workDir receives its path (ending with '/'), or
// empty when it could not be made; the caller takes only plain files from
// it (ListPlainFiles) and removes it (RemoveTree) when done. With
// maxFileBytes the archiver cannot write a file larger than that (it is
// stopped and fails instead).
int UnpackToFreshDir(std::string& cmdLine, std::string& workDir, const std::string& parentDir,
                     const std::string& archive, const std::string& ext, const std::string& fileMask,
                     std::uint64_t maxFileBytes = 0);

// Copies the lines between "@BEGIN_FILE_ID_DIZ" and "@END_FILE_ID_DIZ" of a
// text file, trimmed and cut to 50 characters, into destDir + "file_id.diz".
// True when that file was written.
bool ExtractTextDiz(const std::string& textFile, const std::string& destDir);

// Imports the description of an uploaded archive from its FILE_ID.ANS (else
// FILE_ID.DIZ). At most min(Config.MaxDescLines, capacity) lines are taken;
// MaxDescLines 0 means capacity, and capacity is at most 255. On success
// lines holds exactly count lines (pipe-coded, at most 50 visible columns,
// blank lines at both ends dropped). False, with lines and count untouched,
// when the archive holds no description file.
bool ImportFileIdDiz(const std::string& archive, std::vector<std::string>& lines, std::uint8_t& count,
                     const std::string& tempDir, std::size_t capacity = kDescLinesCapacity);

// 'R', 'Z', 'L' or '?' by the first five bytes of the file.
char GetArchiveType(const std::string& fileName);
