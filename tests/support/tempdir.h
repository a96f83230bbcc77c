#pragma once
// A temporary directory per test, removed with everything in it when the
// test ends. Path() ends with '/'.
#include <cstddef>
#include <cstdint>
#include <string>

namespace testsupport {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& Path() const { return path_; }
    // Path of a name inside the directory.
    std::string operator/(const std::string& name) const { return path_ + name; }

private:
    std::string path_;
};

// Whole file as bytes; empty when it cannot be read.
std::string ReadFileBytes(const std::string& path);
// Writes (replaces) a file; creates missing parent directories.
bool WriteFileBytes(const std::string& path, const std::string& data);
bool FileExists(const std::string& path);
// Directory holding the built programs and the source tree (from CTest's
// environment, with fallbacks for running a test binary by hand).
std::string BuildDir();
std::string SourceDir();
// Standard output of a shell command (run through popen).
std::string CaptureCommand(const std::string& command);
// n pseudo-random bytes, the same for the same seed.
std::string RandomBytes(std::size_t n, unsigned seed);
// The four bytes of a 32-bit value as the data files store it, lowest first.
std::string Le32(std::uint32_t v);

}  // namespace testsupport
