#pragma once
// File and path routines: retried opens, reads and writes, whole-file
// copy, move, rename and delete, directories, path texts, the wildcard
// matcher and a few small file helpers.
//
// Paths use '/'; directory paths end with '/'. Existing files are found
// regardless of letter case. Every routine leaves its I/O result in
// LastIoError (lib/platform/ioresult.h); none logs, prints or exits.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lib/platform/fs.h"
#include "lib/platform/ioresult.h"

// ---- Retried operations (true when the final I/O result is 0) -------------

// Open an existing file h.Name (or `name`) with the access the mode allows.
bool ResetRetry(FileHandle& h, std::int32_t recordSize, FileAccessMode mode);
bool ResetRetry(FileHandle& h, const std::string& name, std::int32_t recordSize, FileAccessMode mode);
// Create h.Name (or `name`), emptying an existing file once it is locked.
bool RewriteRetry(FileHandle& h, std::int32_t recordSize, FileAccessMode mode);
bool RewriteRetry(FileHandle& h, const std::string& name, std::int32_t recordSize, FileAccessMode mode);
// Open or create h.Name without emptying it.
bool OpenOrCreateRetry(FileHandle& h, const std::string& name, std::int32_t recordSize, FileAccessMode mode);
bool SeekRetry(FileHandle& h, std::int64_t recordNumber);
// Up to `count` records; `done` whole records read (fewer at the end is no error).
bool BlockReadRetry(FileHandle& h, void* buffer, std::int32_t count, std::int32_t& done);
// `count` records; `done` whole records written; a short write is an error.
bool BlockWriteRetry(FileHandle& h, const void* buffer, std::int32_t count, std::int32_t& done);
// Exactly one record; a short read is 100.
bool ReadRecordRetry(FileHandle& h, void* buffer);

// Plain helpers on an open handle (not retried; LastIoError set).
bool CloseFile(FileHandle& h);
std::int64_t FileSizeRecords(FileHandle& h);   // -1 on error
std::int64_t FilePosRecords(FileHandle& h);    // -1 on error
// Cuts the file at the current position.
bool TruncateFile(FileHandle& h);

// ---- Whole files --------------------------------------------------------------

// Copies source over destination (created or emptied). Fails, touching
// nothing, when both name the same file.
bool CopyFileTo(const std::string& source, const std::string& destination, bool keepTime);
// Copies source to a temporary name beside destination, then renames it
// over destination; a failure leaves destination as it was.
bool ReplaceFileByCopy(const std::string& source, const std::string& destination, bool keepTime);
// Gives the file `path` the permission bits and (where allowed) the group
// of the existing file `like`; true also when `like` does not exist.
bool TakeFileModeOf(const std::string& path, const std::string& like);
// Replaces the file `name` by `data`: written to a new file beside it
// (beside a symbolic link's target, so the link stays), synced and closed
// with every result checked, given the old file's mode and group, then
// renamed over it. A failure leaves the old file as it was. 0 or the I/O
// result of the failure.
std::uint16_t ReplaceFileContents(const std::string& name, std::string_view data);
// 0 when moved (rename, else copy beside and rename, then remove the
// source); otherwise the I/O result of the failure, never 0.
std::uint32_t MoveFileTo(const std::string& source, const std::string& destination);
// 0 on success. rename(2) replaces the destination atomically; across file
// systems the file is copied beside the destination and renamed over it.
// A destination that is replaced hands its mode and group to the new file,
// so files shared with the BBS and the mailer stay writable for them.
// A missing source leaves the destination untouched.
std::uint8_t RenameFileTo(const std::string& oldName, const std::string& newName);
// Deletes a file (never a directory); on failure LastIoError holds why.
bool RemoveFile(const std::string& name);
// Appends text + CR LF in one checked write (file created when missing).
// 0, or the I/O result of the failure.
std::uint32_t AppendTextLine(const std::string& name, std::string_view text);
// Writes count bytes at a byte offset (file created when missing; an
// offset beyond the end extends it). 0 when written.
std::uint16_t WriteAtOffset(const std::string& name, const void* buffer, std::uint16_t count, std::uint32_t byteOffset);
// Removes record `recordNumber` (1-based) of an open file, moving the later
// ones down. Out of range does nothing and is true; false on an I/O error.
bool DeleteRecord(FileHandle& h, std::int64_t recordNumber, std::int32_t recordSize);
// Size in bytes of the first file (by name) matching path, wildcards
// allowed in the name; 0 when nothing matches.
std::int64_t SizeOfFile(const std::string& path);
// DOS time stamp of a file; false when it cannot be read or set.
bool GetFileDosTime(const std::string& name, std::uint32_t& dos);
bool SetFileDosTime(const std::string& name, std::uint32_t dos);

// ---- Directories --------------------------------------------------------------

// Exists and is a regular file once links are followed (a FIFO, a device
// or a directory is none).
bool IsFile(const std::string& path);
// Exists and is S_ISREG by lstat (no link followed).
bool IsPlainFile(const std::string& path);
// An empty path is false; trailing separators are ignored, so "/" is one.
bool IsDirectory(const std::string& path);
// Creates every missing directory along path (existing ones found
// case-insensitively).
bool CreateDirPath(const std::string& path);
// Deletes the non-hidden, non-directory entries of directory except
// keepName (compared upper-cased). Refuses "" and "/" (false).
bool EmptyDirExcept(const std::string& directory, const std::string& keepName);
bool ChangeDir(const std::string& path);
// The path with its file name spelled as the directory lists it.
std::string RealCaseName(const std::string& path);
// Entries of path's directory whose names match path's name part (a
// wildcard mask, case ignored), sorted by name; directories only when
// asked for.
std::vector<FsDirEntry> FindFiles(const std::string& pathMask, bool includeDirs = false);
// Names of the plain files (S_ISREG by lstat) in a directory, sorted.
std::vector<std::string> ListPlainFiles(const std::string& directory);
// Removes a directory and everything in it, never following a link.
// Refuses "" and "/".
bool RemoveTree(const std::string& directory);

// ---- Path texts ('/' and '\' both separate where said) -------------------

// path ending in '/': unchanged when it ends in '/' or '\'; "" gives "/".
std::string AddPathDelim(const std::string& path);
// '/' appended unless the text ends in '/' or '\', then '\' turned into
// '/'. An empty text stays empty.
std::string NormalizeDir(const std::string& path);
// Parent of a directory path, ending in '/'.
std::string ParentDir(const std::string& path);
// Up to and including the last '/' or '\'; empty without one.
std::string ExtractDir(const std::string& path);
// After the last '/' or '\'; the whole path without one.
std::string ExtractName(const std::string& path);
// Without the last '.' of the last path component and what follows.
std::string RemoveExt(const std::string& path);
// After the last '.' of the last path component; empty without one.
std::string ExtractExt(const std::string& path);

// ---- Others -------------------------------------------------------------------

// '*' any run, '?' one character; a trailing ".*" also matches a name
// without a dot. Equal texts match; "*" matches everything; otherwise an
// empty pattern or name does not. ignoreCase compares ASCII upper-cased.
bool WildcardMatch(std::string_view pattern, std::string_view name, bool ignoreCase);
// 8 random letters from 'a' to 'y'.
std::string RandomFileName();
// A name for a new file in the directory of `target`, not taken yet (a
// hidden name ending in ".tmp"), for writing a file that then replaces it.
std::string NewNameBeside(const std::string& target);
