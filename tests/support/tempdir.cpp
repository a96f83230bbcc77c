/*
 * Gives tests a private scratch directory plus helpers for files, commands and deterministic data.
 * A TempDir creates its directory on construction and deletes the tree on destruction, so paths
 * built from it are valid only during its lifetime. The helpers share no state with it and report
 * failure through empty or false results, while the constructor throws.
 */
#include "tests/support/tempdir.h"

#include <cstdlib>
#include <filesystem>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace testsupport {

TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/zbltest.XXXXXX";
    // mkdtemp overwrites the X's in place, so it needs the string's own writable buffer, and tmpl
    // then holds the real name.
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl + "/";
}

TempDir::~TempDir() {
    std::error_code ec;
    // Restore write bits first so read-only fixtures can be removed.
    for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // Runs before increment, so a directory gains owner access before the iterator descends
        // into it. Links are skipped because permissions would follow them and alter targets
        // outside the tree.
        if (!it->is_symlink()) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::remove_all(path_, ec);
}

std::string ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool WriteFileBytes(const std::string& path, const std::string& data) {
    std::error_code ec;
    fs::path p(path);
    if (p.has_parent_path()) fs::create_directories(p.parent_path(), ec);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    return static_cast<bool>(out);
}

bool FileExists(const std::string& path) {
    std::error_code ec;
    // symlink_status does not follow links, so a dangling symlink counts as existing.
    return fs::exists(fs::symlink_status(path, ec));
}

// The environment wins (a test run from elsewhere); the folders of the
// build that made the test are the default.
#ifndef ZBL_DEFAULT_BUILD_DIR
#define ZBL_DEFAULT_BUILD_DIR "."
#endif
#ifndef ZBL_DEFAULT_SOURCE_DIR
#define ZBL_DEFAULT_SOURCE_DIR "."
#endif
std::string BuildDir() {
    const char* d = std::getenv("ZBL_BUILD_DIR");
    // A variable set to an empty string counts as unset.
    return d && *d ? d : ZBL_DEFAULT_BUILD_DIR;
}

std::string SourceDir() {
    const char* d = std::getenv("ZBL_SOURCE_DIR");
    return d && *d ? d : ZBL_DEFAULT_SOURCE_DIR;
}

std::string CaptureCommand(const std::string& command) {
    std::string out;
    std::FILE* p = popen(command.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
}

std::string RandomBytes(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(rng() & 0xFF);
    return s;
}

std::string Le32(std::uint32_t v) {
    std::string b;
    // Shifts by 0, 8, 16, 24: 0x01020304 gives 04 03 02 01 on a host of either endianness.
    for (int i = 0; i < 4; ++i) b += static_cast<char>((v >> (8 * i)) & 0xFF);
    return b;
}

}  // namespace testsupport
