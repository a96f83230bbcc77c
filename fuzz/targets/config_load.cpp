// The configuration record "tavrin.dat": short, long, garbage or of
// another version.
//
// A load takes a whole record or nothing: a short file leaves the record
// as it was; otherwise the record holds the file's first 5282 bytes with
// every '\' of a path field turned into '/' (and nothing else changed),
// and it counts as loaded only at version "1.12 A44". The three ways to
// find the file (current directory, the environment's installation
// directory, the record's own system path) read the same record.
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "bbs/data/config.h"
#include "fuzz/support/fuzz.h"
#include "lib/platform/fs.h"
#include "tests/support/datatree.h"

namespace {

// The path fields, as offsets and capacities, for the check.
struct PathField {
    std::size_t Offset;
    std::size_t Capacity;
};
const PathField kPaths[] = {
    {offsetof(RecConfig, SystemPath), 80},    {offsetof(RecConfig, DataPath), 80},
    {offsetof(RecConfig, LogsPath), 80},      {offsetof(RecConfig, MsgsPath), 80},
    {offsetof(RecConfig, ThemePath), 80},     {offsetof(RecConfig, SemaphorePath), 80},
    {offsetof(RecConfig, InboundPath), 80},   {offsetof(RecConfig, OutboundPath), 80},
    {offsetof(RecConfig, QwkWelcome), 80},    {offsetof(RecConfig, QwkNews), 80},
    {offsetof(RecConfig, QwkGoodbye), 80},    {offsetof(RecConfig, UnsecureInbound), 80},
};

std::string Expected(const std::string& file) {
    std::string rec = file.substr(0, sizeof(RecConfig));
    for (const PathField& f : kPaths) {
        std::size_t len = static_cast<unsigned char>(rec[f.Offset]);
        if (len > f.Capacity) len = f.Capacity;
        for (std::size_t i = 0; i < len; ++i)
            if (rec[f.Offset + 1 + i] == '\\') rec[f.Offset + 1 + i] = '/';
    }
    return rec;
}

std::string Bytes(const RecConfig& c) { return std::string(reinterpret_cast<const char*>(&c), sizeof c); }

void CheckLoad(std::uint8_t result, const RecConfig& cfg, const std::string& file, const char* how) {
    const std::string w = how;
    if (file.size() < sizeof(RecConfig)) {
        FUZZ_CHECK(result == kConfigNotFound, w + ": a short file loaded");
        RecConfig marker;
        std::memset(&marker, 0x5A, sizeof marker);
        FUZZ_CHECK(Bytes(cfg) == Bytes(marker), w + ": a short file changed the record");
        return;
    }
    FUZZ_CHECK(Bytes(cfg) == Expected(file), w + ": the record is not the file's first record");
    // The whole stored field counts, its length byte included.
    const bool current = cfg.Version.StoredEquals(kConfigVersion);
    FUZZ_CHECK(result == (current ? kConfigLoaded : kConfigWrongVersion), w + ": result " + std::to_string(result));
}

RecConfig Marked() {
    RecConfig c;
    std::memset(&c, 0x5A, sizeof c);
    return c;
}

// Runs f with the current directory set to dir.
template <typename F>
void InDirectory(const std::string& dir, F f) {
    char old[4096];
    FUZZ_CHECK(getcwd(old, sizeof old) != nullptr, "getcwd");
    FUZZ_CHECK(chdir(dir.c_str()) == 0, dir);
    f();
    FUZZ_CHECK(chdir(old) == 0, old);
}

}  // namespace

void FuzzSetUp() {}

void FuzzSeeds(zfuzz::Seeds& seeds) {
    testsupport::DataTree t("C:\\TAVRIN\\");
    t.Config.DataPath.SetClean("C:\\TAVRIN\\DATA\\");
    t.Config.QwkWelcome.SetClean("\\\\server\\share\\welcome.txt");
    const std::string good(reinterpret_cast<const char*>(&t.Config), sizeof t.Config);
    seeds.Add("current", good);
    seeds.Add("longer", good + "trailing bytes of a second record");
    seeds.Add("short", good.substr(0, 5281));
    seeds.Add("header-only", good.substr(0, 17));
    RecConfig old = t.Config;
    old.Version.SetClean("1.12 A43");
    seeds.Add("old-version", std::string(reinterpret_cast<const char*>(&old), sizeof old));
    RecConfig wild = t.Config;
    wild.SystemPath.len = 250;  // beyond its capacity: clamped
    wild.Version.len = 200;
    seeds.Add("clamped-lengths", std::string(reinterpret_cast<const char*>(&wild), sizeof wild));
    seeds.Add("garbage", std::string(sizeof(RecConfig) + 3, '\\'));
    seeds.Add("empty", "");
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string file(reinterpret_cast<const char*>(data), size);
    zfuzz::ResetRoot();
    const std::string root = zfuzz::Root();
    FUZZ_CHECK(zfuzz::WriteFileBytes(root + "tavrin.dat", file), "tavrin.dat");
    FUZZ_CHECK(zfuzz::WriteFileBytes(root + "inst/tavrin.dat", file), "inst/tavrin.dat");
    FUZZ_CHECK(zfuzz::WriteFileBytes(root + "empty/.keep", ""), "empty/");

    RecConfig direct = Marked();
    CheckLoad(ReadConfigRecord(root + "tavrin.dat", direct, AccessReadShared), direct, file, "ReadConfigRecord");

    RecConfig here = Marked();
    InDirectory(root, [&] { CheckLoad(LoadConfig(false, here, false), here, file, "current directory"); });
    FUZZ_CHECK(ConfigDir() == root, "ConfigDir() is " + ConfigDir());

    RecConfig env = Marked();
    setenv(kConfigEnvVar, (root + "inst").c_str(), 1);
    InDirectory(root + "empty/", [&] { CheckLoad(LoadConfig(true, env, false), env, file, "environment"); });
    FUZZ_CHECK(ConfigDir() == root + "inst/", "ConfigDir() is " + ConfigDir());
    RecConfig none = Marked();
    InDirectory(root + "empty/", [&] { FUZZ_CHECK(LoadConfig(false, none, false) == kConfigNotFound, "no file"); });
    unsetenv(kConfigEnvVar);

    // The record's own system path, pointed at the copy.
    RecConfig own{};
    own.SystemPath.SetClean(root + "inst\\");
    std::uint8_t r = LoadConfig(false, own, true);
    if (file.size() >= sizeof(RecConfig))
        FUZZ_CHECK(Bytes(own) == Expected(file) && r != kConfigNotFound, "system path");
    else
        FUZZ_CHECK(r == kConfigNotFound && own.SystemPath == root + "inst\\", "system path, short file");
    return 0;
}
