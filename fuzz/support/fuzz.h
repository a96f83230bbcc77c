#pragma once
// What every fuzz target shares: a checked property that stops the run with
// the input saved, inputs cut into parts (the files of one case), a
// directory of its own that is emptied for each input and outside which
// nothing may be changed, and the seed corpus a target writes for itself.
//
// A target is one source file in fuzz/targets/ that defines
//   void FuzzSetUp();                      once, before the first input
//   void FuzzSeeds(zfuzz::Seeds& seeds);   its seed corpus
//   extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
// and one zbl_add_fuzz line in fuzz/CMakeLists.txt.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/tempdir.h"

namespace zfuzz {

// Prints the broken property and aborts: libFuzzer keeps the input.
[[noreturn]] void Fail(const char* file, int line, const std::string& what);

#define FUZZ_CHECK(cond, what)                                                         \
    do {                                                                               \
        if (!(cond)) ::zfuzz::Fail(__FILE__, __LINE__, std::string(#cond) + ": " + (what)); \
    } while (0)

// A text for a message: bytes outside printable ASCII as \xNN.
std::string Show(std::string_view text);

// Between the parts of an input that holds several files.
inline constexpr std::string_view kPartSeparator = "=#=PART=#=";

// The input cut at the separators into exactly `count` parts: missing ones
// are empty, the last one keeps any further separators.
std::vector<std::string> SplitParts(const std::uint8_t* data, std::size_t size, std::size_t count);
std::string JoinParts(const std::vector<std::string>& parts);

// The target's own directory, ending in '/': made on first use below
// $TMPDIR (or /tmp) and removed at exit. Every change the file system
// layer makes is checked to lie inside it.
const std::string& Root();
// Empties Root() (the directory itself stays).
void ResetRoot();
// Files are read and written with the test support's helpers.
using testsupport::FileExists;
using testsupport::ReadFileBytes;
using testsupport::WriteFileBytes;
// Makes a directory and its parents.
bool MakeDir(const std::string& path);
// Names of the entries of a directory and of its subdirectories, relative,
// sorted; directories end in '/'.
std::vector<std::string> ListTree(const std::string& dir);

// Collects a target's seeds; FuzzSeeds fills it.
class Seeds {
public:
    explicit Seeds(std::string dir) : Dir(std::move(dir)) {}
    // One seed file: name is a short readable description.
    void Add(const std::string& name, const std::string& bytes);
    void AddParts(const std::string& name, const std::vector<std::string>& parts) { Add(name, JoinParts(parts)); }
    int Count() const { return Written; }

private:
    std::string Dir;
    int Written = 0;
};

// The lines of a text file as the readers take them: CR LF, CR or LF ends
// one, a last one without its end counts too; each cut to maxLength.
std::vector<std::string> TextLines(std::string_view text, std::size_t maxLength = std::string::npos);

// Fixed bytes from the input for choices: the byte at `at`, 0 past the end.
inline std::uint8_t ByteAt(const std::uint8_t* data, std::size_t size, std::size_t at) {
    return at < size ? data[at] : 0;
}

}  // namespace zfuzz

void FuzzSetUp();
void FuzzSeeds(zfuzz::Seeds& seeds);
