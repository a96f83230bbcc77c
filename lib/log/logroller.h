#pragma once
// The rolling log of the maintenance utility: level-filtered stamped lines,
// a header per run, and rolling by size (numbered copies) or by day (one
// file per date, the oldest pruned). Failures are never reported: a log
// that cannot be opened writes nothing.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

class TFileBuffer;

// How the log rolls.
enum LogRollType : std::uint8_t {
    LogRollNone = 0,   // one growing file
    LogRollSize = 1,   // name.ext, name.1.ext .. name.N.ext (1 the newest)
    LogRollDaily = 2,  // name.YYYYMMDD.ext
};

// Line kind of AddEntry: 1 and 4 stamped line, 2 run header, 3 empty line,
// anything else the text as it is, without a line end.
using LogLineKind = std::uint8_t;
inline constexpr LogLineKind LogLineRaw = 0;
inline constexpr LogLineKind LogLineStamped = 1;
inline constexpr LogLineKind LogLineHeader = 2;
inline constexpr LogLineKind LogLineEmpty = 3;
inline constexpr LogLineKind LogLineStamped2 = 4;

class TLogFileHolder;  // the unbuffered log file

class TLogRoller {
public:
    static constexpr std::int32_t kCacheSize = 16384;

    // fileName: the log's path and name with its extension; maxSizeKB is
    // taken times 1024. Opens the log; test Opened() afterwards.
    TLogRoller(const std::string& fileName, std::uint8_t level, LogRollType rollType,
               std::uint8_t maxFiles, std::int32_t maxSizeKB, bool buffered);
    ~TLogRoller();  // writes what the cache holds and closes
    TLogRoller(const TLogRoller&) = delete;
    TLogRoller& operator=(const TLogRoller&) = delete;

    // Writes one line of the kind when level <= LogLevel and the log is
    // open, then rolls when due.
    void AddEntry(LogLineKind kind, std::uint8_t level, char marker, std::string_view text);

    // Highest level written; the owner changes it per process.
    std::uint8_t LogLevel = 0;
    // Pattern of the line stamp; "NNN DD HH:II:SS" after construction.
    std::string DateFormat = "NNN DD HH:II:SS";

    bool Opened() const { return IsOpen; }
    bool Buffered() const { return UseCache; }
    LogRollType RollType() const { return Roll; }
    std::uint8_t MaxFiles() const { return MaxFileCount; }
    std::int32_t MaxSize() const { return MaxBytes; }
    // Path and name without extension.
    const std::string& BaseName() const { return Base; }
    // Current extension with its dot ("." + YYYYMMDD + OrigExt when daily).
    const std::string& FileExt() const { return CurExt; }
    // "." + the extension of the name given at construction.
    const std::string& OrigExt() const { return OrigExtension; }
    // The current log file: BaseName() + FileExt().
    std::string CurrentFileName() const { return Base + CurExt; }

private:
    bool OpenLog();
    void CloseLog();
    void PruneFiles();
    void WriteText(const std::string& line);
    std::int64_t CurrentSize();
    void RollBySize();

    std::string Base;
    std::unique_ptr<TFileBuffer> Cache;
    std::unique_ptr<TLogFileHolder> File;
    std::int32_t MaxBytes = 0;
    std::uint8_t MaxFileCount = 0;
    LogRollType Roll = LogRollNone;
    std::string CurExt;
    std::string OrigExtension;
    bool UseCache = false;
    bool IsOpen = false;
    int LastDay = 0;
};
