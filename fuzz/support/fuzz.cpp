/*
 * Sets up the private directory a fuzz target works in and ends the run when a check breaks.
 * LLVMFuzzerInitialize calls Root() first, which creates the directory, registers its removal and
 * installs WatchPath, so the target's own setup already runs under the check. The path in g_root
 * is the state shared by Root(), ResetRoot(), WatchPath and RemoveRoot. Broken properties and
 * failed setup steps end in Fail. The text helpers keep no state.
 */
#include "fuzz/support/fuzz.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "lib/platform/faults.h"

namespace fs = std::filesystem;

namespace zfuzz {

namespace {

// Empty until Root() has made the directory; from then on an absolute or $TMPDIR-based path ending
// in '/', which WatchPath relies on.
std::string g_root;

// Runs as an exit handler, so errors go into `ec` instead of being thrown.
void RemoveRoot() {
    if (g_root.empty()) return;
    std::error_code ec;
    fs::remove_all(g_root, ec);
}

// Works on the text alone, so the path need not exist and links are not resolved: in /w, "x/../y"
// becomes "/w/y".
std::string Normal(const std::string& path) {
    fs::path p(path);
    if (p.is_relative()) {
        std::error_code ec;
        p = fs::current_path(ec) / p;
    }
    return p.lexically_normal().string();
}

// The file system layer's watcher: a change outside the root is a finding.
void WatchPath(const std::string& path) {
    const std::string n = Normal(path);
    // The directory itself is allowed with its slash cut off. Below it the prefix keeps the slash,
    // so a sibling such as "<root>2/f" does not match.
    const std::string root = g_root.substr(0, g_root.size() - 1);
    if (n == root || n.compare(0, g_root.size(), g_root) == 0) return;
    Fail(__FILE__, __LINE__, "a change outside the fuzz directory: " + path);
}

}  // namespace

void Fail(const char* file, int line, const std::string& what) {
    std::fprintf(stderr, "\n==FUZZ CHECK FAILED== %s:%d: %s\n", file, line, what.c_str());
    std::fflush(stderr);
    // An abort skips the exit handlers, so the directory stays on disk after a failure.
    std::abort();
}

std::string Show(std::string_view text) {
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    for (char ch : text) {
        // Where char is signed, a byte such as 0xff would be negative and index before kHex.
        const auto c = static_cast<unsigned char>(ch);
        // The backslash is escaped as well, as \x5c, so a literal "\x41" in the input cannot be
        // mistaken for an escaped byte.
        if (c >= 32 && c < 127 && c != '\\') {
            out += ch;
        } else {
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

std::vector<std::string> SplitParts(const std::uint8_t* data, std::size_t size, std::size_t count) {
    std::vector<std::string> parts(count);
    const std::string_view all(reinterpret_cast<const char*>(data), size);
    std::size_t start = 0;
    for (std::size_t i = 0; i < count; ++i) {
        if (start > all.size()) break;
        // The last part skips the search and takes the rest: with count 2, parts a, b and c joined
        // by separators give "a" and then b, separator, c.
        std::size_t end = i + 1 < count ? all.find(kPartSeparator, start) : std::string_view::npos;
        if (end == std::string_view::npos) {
            parts[i] = std::string(all.substr(start));
            break;
        }
        parts[i] = std::string(all.substr(start, end - start));
        start = end + kPartSeparator.size();
    }
    return parts;
}

std::string JoinParts(const std::vector<std::string>& parts) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) out += kPartSeparator;
        out += parts[i];
    }
    return out;
}

std::vector<std::string> TextLines(std::string_view text, std::size_t maxLength) {
    std::vector<std::string> out;
    std::string cur;
    // Tells a started line from none at all, which `cur` cannot do when maxLength is 0. "ab\n"
    // gives one line, "ab\ncd" two.
    bool open = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r' || c == '\n') {
            out.push_back(cur);
            cur.clear();
            open = false;
            // Steps over the LF of a CR LF pair, which would otherwise add an empty line.
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else {
            if (cur.size() < maxLength) cur += c;
            open = true;
        }
    }
    if (open) out.push_back(cur);
    return out;
}

const std::string& Root() {
    if (g_root.empty()) {
        const char* base = std::getenv("TMPDIR");
        std::string b = base && *base ? base : "/tmp";
        // The data tree keeps its paths in 80-character fields.
        if (b.size() > 30) b = "/tmp";
        std::string tmpl = b + "/zblfuzz.XXXXXX";
        // mkdtemp writes the final name over the X characters in place, hence the writable buffer.
        if (!mkdtemp(tmpl.data())) Fail(__FILE__, __LINE__, "mkdtemp failed");
        // Set before the handler and the watcher are registered, since both read it.
        g_root = fs::path(tmpl).lexically_normal().string() + "/";
        std::atexit(RemoveRoot);
        FaultSetPathWatch(WatchPath);
    }
    return g_root;
}

void ResetRoot() {
    const std::string& root = Root();
    std::error_code ec;
    // An input may have left entries without owner rights, which would make the removal below
    // fail. A directory gets its rights before the iterator steps into it. Links are skipped
    // because the change would reach their target, possibly outside the root.
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        if (!it->is_symlink(ec)) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    for (const auto& e : fs::directory_iterator(root, ec)) fs::remove_all(e.path(), ec);
}

bool MakeDir(const std::string& path) {
    std::error_code ec;
    fs::create_directories(path, ec);
    // Asks for the state rather than the result of the creation, which is false for a directory
    // that already exists.
    return fs::is_directory(path, ec);
}

std::vector<std::string> ListTree(const std::string& dir) {
    std::vector<std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        std::string rel = fs::relative(it->path(), dir, ec).string();
        // A link to a directory gets no slash, and the iterator does not descend into it.
        if (it->is_directory(ec) && !it->is_symlink(ec)) rel += '/';
        out.push_back(rel);
    }
    // Directory iteration has no fixed order; sorting makes two listings comparable.
    std::sort(out.begin(), out.end());
    return out;
}

void Seeds::Add(const std::string& name, const std::string& bytes) {
    if (!WriteFileBytes(Dir + "/" + name, bytes)) Fail(__FILE__, __LINE__, "cannot write seed " + name);
    ++Written;
}

}  // namespace zfuzz

// libFuzzer calls this once before the first input. With ZBL_FUZZ_SEEDS
// set to a directory the target writes its seed corpus there and ends.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    zfuzz::Root();
    FuzzSetUp();
    if (const char* dir = std::getenv("ZBL_FUZZ_SEEDS"); dir && *dir) {
        std::error_code ec;
        fs::create_directories(dir, ec);
        zfuzz::Seeds seeds(fs::absolute(dir, ec).string());
        FuzzSeeds(seeds);
        zfuzz::ResetRoot();
        std::printf("%d seeds written to %s\n", seeds.Count(), dir);
        // Exits before any input is run, and the exit handler then removes the root.
        std::exit(0);
    }
    return 0;
}
