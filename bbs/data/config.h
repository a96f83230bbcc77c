#pragma once
// The configuration record "tavrin.dat", loaded once into the global Config,
// and the turning of path fields read from records into native paths.
#include <cstdint>
#include <string>
#include <string_view>

#include "bbs/data/records.h"
#include "lib/platform/fs.h"
#include "lib/text/pstring.h"

// The data version that this system works with, compared exactly.
inline constexpr std::string_view kConfigVersion = "1.12 A44";
inline constexpr const char* kConfigFileName = "tavrin.dat";
// Environment variable naming the installation directory.
inline constexpr const char* kConfigEnvVar = "tavrinbbs";

// LoadConfig results.
inline constexpr std::uint8_t kConfigLoaded = 0;
inline constexpr std::uint8_t kConfigNotFound = 1;     // cannot be opened, or shorter than a record
inline constexpr std::uint8_t kConfigWrongVersion = 2; // cfg holds the record read

// The loaded configuration; its path fields are native (see LoadConfig).
extern RecConfig Config;

// Reads the first record of "tavrin.dat" into cfg. The directory is
// cfg.SystemPath when reuseSystemPath, else the current directory when a
// plain "tavrin.dat" is there, else (useEnvVar) the directory in env
// "tavrinbbs", else none. cfg changes only when a whole record was read;
// then its path fields are made native in place (NativePathInPlace).
// LastIoError holds the I/O result of the open or read.
std::uint8_t LoadConfig(bool useEnvVar, RecConfig& cfg, bool reuseSystemPath);

// Reads the first record of a configuration file opened with `mode`, the
// same way: whole record or nothing, path fields made native. Results as
// LoadConfig.
std::uint8_t ReadConfigRecord(const std::string& fileName, RecConfig& cfg, FileAccessMode mode);
// The directory the last LoadConfig looked in ("" for none, else ending in '/').
const std::string& ConfigDir();

// A path as stored in a record, an INI file or a command line, native:
// every '\' is a '/'.
std::string NativePath(std::string_view stored);
// The same for a directory: a '/' is added unless it is empty or already
// ends in a separator.
std::string NativeDir(std::string_view stored);

template <std::size_t N>
std::string NativePath(const PString<N>& stored) { return NativePath(stored.View()); }
template <std::size_t N>
std::string NativeDir(const PString<N>& stored) { return NativeDir(stored.View()); }

// Turns the '\' of a stored path into '/' in place; the length stays. Only
// for records that are never written back.
template <std::size_t N>
void NativePathInPlace(PString<N>& field) {
    for (std::size_t i = 0; i < field.Length(); ++i)
        if (field.data[i] == '\\') field.data[i] = '/';
}

// Every path field of a configuration record made native in place.
void NativeConfigPaths(RecConfig& cfg);
