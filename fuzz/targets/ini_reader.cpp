// The INI reader over any file.
//
// Sections and keys are taken from the input itself (and a few fixed
// names), so that lookups find things. A value found is trimmed, at most
// 255 characters and a piece of the file; a default comes back untouched;
// numbers stay in their range; and a sequential read of a key ends,
// giving at most one value per line before the default.
#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "fuzz/support/fuzz.h"
#include "lib/ini/inireader.h"
#include "lib/text/strings.h"

namespace {

constexpr const char* kDefault = "\x01no value\x01";

// Up to six names each: what stands between '[' and ']', and before '='.
void Names(const std::string& text, std::vector<std::string>& sections, std::vector<std::string>& keys) {
    constexpr std::size_t kMax = 6;
    std::set<std::string> s, k;
    for (std::size_t i = 0; i < text.size() && (s.size() < kMax || k.size() < kMax); ++i) {
        if (text[i] == '[' && s.size() < kMax) {
            std::size_t e = text.find(']', i + 1);
            if (e != std::string::npos && e - i < 40) s.insert(text.substr(i + 1, e - i - 1));
        } else if (text[i] == '=' && k.size() < kMax) {
            std::size_t b = text.find_last_of("\r\n", i);
            b = b == std::string::npos ? 0 : b + 1;
            if (i - b < 40) k.insert(TrimChar(text.substr(b, i - b), ' '));
        }
    }
    sections.assign(s.begin(), s.end());
    keys.assign(k.begin(), k.end());
    sections.push_back("General");
    keys.push_back("logfile");
    keys.push_back("");
}

std::size_t LineCount(const std::string& text) {
    const auto ends = std::count_if(text.begin(), text.end(), [](char c) { return c == '\r' || c == '\n'; });
    return static_cast<std::size_t>(ends) + 1;
}

}  // namespace

void FuzzSetUp() {}

void FuzzSeeds(zfuzz::Seeds& seeds) {
    seeds.Add("keldo", "[General]\r\ntavrin_directory=/bbs/tavrin.dat\r\nlogfile = keldo.log\r\nloglevel=3\r\n"
                       "PurgeMessageBases=true\r\n\r\n[PurgeMessageBases]\r\nloglevel=2\r\nmax_msgs_age=30\r\n");
    seeds.Add("loose", "x [GENERAL] y\nlog=1\n; comment=2\nLOGFILE=second\n[Other]\nkey=  spaced value  \n");
    seeds.Add("sequential", "[Export_FILEBONE.NA]\nfile=a\nfile=b\nfile=c\n[next]\nfile=d\n");
    seeds.Add("cr-only", "[A]\rk=1\r\rk=2\r\n\n[B]\rk=3");
    seeds.Add("long-line", "[S]\n" + std::string(300, 'k') + "=" + std::string(300, 'v') + "\n");
    seeds.Add("numbers", "[N]\nn=$7fffffff\nm=-99999999999\nb=TRUEISH\nc=1\n");
    seeds.Add("binary", std::string("[\0]\n\x01=\x02\n=\n[]=[]\n", 15));
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    zfuzz::ResetRoot();
    const std::string name = zfuzz::Root() + "test.ini";
    FUZZ_CHECK(zfuzz::WriteFileBytes(name, text), name);

    std::vector<std::string> sections, keys;
    Names(text, sections, keys);
    const std::size_t lines = LineCount(text);

    TIniReader ini(name);
    FUZZ_CHECK(ini.Opened(), "the file did not open");
    for (const std::string& sec : sections)
        for (const std::string& key : keys) {
            const std::string v = ini.ReadString(sec, key, kDefault);
            if (v != kDefault) {
                FUZZ_CHECK(v.size() <= 255, "value of " + std::to_string(v.size()) + " characters");
                FUZZ_CHECK(v.empty() || (v.front() != ' ' && v.back() != ' '), "untrimmed value \"" + v + "\"");
                FUZZ_CHECK(text.find(v) != std::string::npos, "value \"" + v + "\" is not in the file");
            }
            const std::int32_t n = ini.ReadIntegerRange(sec, key, 5, -3, 1000);
            FUZZ_CHECK(n >= -3 && n <= 1000, "ReadIntegerRange gave " + std::to_string(n));
            (void)ini.ReadBoolean(sec, key, true);
        }

    ini.SetSequential(true);
    for (const std::string& sec : sections)
        for (const std::string& key : keys) {
            std::size_t got = 0;
            while (ini.ReadString(sec, key, kDefault) != kDefault) {
                ++got;
                FUZZ_CHECK(got <= lines, "sequential reading of [" + sec + "] " + key + " does not end");
            }
        }
    ini.SetSequential(false);

    TIniReader missing(zfuzz::Root() + "missing.ini");
    FUZZ_CHECK(!missing.Opened() && missing.ReadString("General", "logfile", "d") == "d", "a missing file");
    return 0;
}
