/*
 * Finds the directory of the configuration file, reads its one record and turns the stored paths
 * into '/' form. LoadConfig picks the directory, remembers it for ConfigDir and passes the full
 * name to ReadConfigRecord, which fills the caller's record only after a whole read. Config is the
 * process-wide record other code reads, but loading fills whichever record it is given.
 */
#include "bbs/data/config.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "lib/files/files.h"
#include "lib/platform/fs.h"
#include "lib/platform/ioresult.h"

RecConfig Config{};

namespace {

std::string g_configDir;

bool EndsInSeparator(std::string_view s) { return !s.empty() && (s.back() == '/' || s.back() == '\\'); }

std::string CurrentDirectory() {
    std::error_code ec;
    std::filesystem::path p = std::filesystem::current_path(ec);
    if (ec) return std::string();
    return NativeDir(p.string());
}

// The order is the system path when asked for, then the current directory if it holds the file,
// then the environment variable. An empty result leaves the bare file name, relative to the
// current directory.
std::string ChooseDirectory(bool useEnvVar, const RecConfig& cfg, bool reuseSystemPath) {
    if (reuseSystemPath) return NativeDir(cfg.SystemPath);
    // A link to the real file counts; a FIFO or device does not.
    if (IsFile(kConfigFileName)) return CurrentDirectory();
    if (useEnvVar) {
        const char* env = std::getenv(kConfigEnvVar);
        if (env != nullptr && *env != '\0') return NativeDir(env);
    }
    return std::string();
}

}  // namespace

std::string NativePath(std::string_view stored) {
    std::string s(stored);
    for (char& c : s)
        if (c == '\\') c = '/';
    return s;
}

// "C:\BBS" becomes "C:/BBS/". An empty path stays empty, as a lone '/' would name the root.
std::string NativeDir(std::string_view stored) {
    std::string s = NativePath(stored);
    if (!s.empty() && !EndsInSeparator(stored)) s += '/';
    return s;
}

void NativeConfigPaths(RecConfig& cfg) {
    NativePathInPlace(cfg.SystemPath);
    NativePathInPlace(cfg.DataPath);
    NativePathInPlace(cfg.LogsPath);
    NativePathInPlace(cfg.MsgsPath);
    NativePathInPlace(cfg.ThemePath);
    NativePathInPlace(cfg.SemaphorePath);
    NativePathInPlace(cfg.InboundPath);
    NativePathInPlace(cfg.OutboundPath);
    NativePathInPlace(cfg.QwkWelcome);
    NativePathInPlace(cfg.QwkNews);
    NativePathInPlace(cfg.QwkGoodbye);
    NativePathInPlace(cfg.UnsecureInbound);
}

const std::string& ConfigDir() { return g_configDir; }

std::uint8_t ReadConfigRecord(const std::string& fileName, RecConfig& cfg, FileAccessMode mode) {
    FileHandle h;
    if (!ResetRetry(h, fileName, sizeof(RecConfig), mode)) return kConfigNotFound;

    // Read into a copy: a short file must not leave half of it in cfg.
    RecConfig rec;
    bool whole = ReadRecordRetry(h, &rec);
    // Kept before CloseFile, which may overwrite LastIoError.
    std::uint32_t readResult = LastIoError;
    CloseFile(h);
    if (!whole) {
        // A file that is merely too short may leave no error code, so a read error is set.
        LastIoError = readResult != 0 ? readResult : IoReadError;
        return kConfigNotFound;
    }
    LastIoError = 0;

    NativeConfigPaths(rec);
    // On a wrong version cfg is replaced all the same; only the result tells.
    std::memcpy(&cfg, &rec, sizeof(RecConfig));
    // The whole field, its length byte included.
    return cfg.Version.StoredEquals(kConfigVersion) ? kConfigLoaded : kConfigWrongVersion;
}

std::uint8_t LoadConfig(bool useEnvVar, RecConfig& cfg, bool reuseSystemPath) {
    g_configDir = ChooseDirectory(useEnvVar, cfg, reuseSystemPath);
    // Only ever read here, so a read-only installation still loads.
    return ReadConfigRecord(g_configDir + kConfigFileName, cfg, AccessReadShared);
}
