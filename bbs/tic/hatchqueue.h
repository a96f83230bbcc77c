#pragma once
// The hatch queue "hatch.dat" in the data directory: files waiting to be
// sent into their file echoes, one per line (CR LF), four fields split by
// ':': the file base's Index in decimal, the file's name as listed in the
// base, the name or pattern of a file it replaces (may be empty), and "1"
// to hatch a file that was hatched before. "filebone.out" in the
// semaphore directory tells that lines wait.
//
// Writers append under the queue's lock and make sure the file they
// locked is still "hatch.dat". The reader renames the queue to a work
// name under the same lock before it reads it, so a line appended
// meanwhile goes into a new queue and is never lost; the work file is
// removed only once its lines are done, and one left by an interrupted
// run is done first.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

inline constexpr const char* kHatchQueueName = "hatch.dat";
inline constexpr const char* kHatchWorkName = "hatch.wrk";
inline constexpr const char* kHatchFlagName = "filebone.out";

struct HatchEntry {
    std::uint16_t BaseIndex = 0;  // 0 is a base number like any other
    std::string FileName;
    std::string Replaces;
    bool Force = false;           // hatch even when hatched before
};

enum class HatchLineKind : std::uint8_t {
    Entry,
    Blank,    // nothing but blanks
    BadBase,  // field 1 is not a base number (decimal, 0 to 65535)
};

// A base number as the queue and AutoHatch write it: decimal digits only,
// 0 to 65535, blanks at both ends ignored.
bool ParseBaseNumber(std::string_view text, std::uint16_t& number);

// Reads one queue line: fields trimmed, the fourth cut to one character.
HatchLineKind ParseHatchLine(std::string_view line, HatchEntry& entry);

// The line AutoHatch queues: base + ":" + name + ":" + replaces + ":1".
std::string FormatHatchLine(std::uint16_t baseIndex, std::string_view fileName, std::string_view replaces);

// Appends every line that the queue does not hold yet (nor an earlier
// entry of lines) to queuePath, created when missing, under its lock.
// added (when given) receives how many were written. 0, or the I/O result
// of the failure (nothing appended).
std::uint16_t AppendHatchLines(const std::string& queuePath, const std::vector<std::string>& lines,
                               std::int32_t* added = nullptr);

enum class HatchTake : std::uint8_t {
    Nothing,  // no queue and no work file
    Taken,    // lines hold the work file's lines
    Failed,   // the queue could not be taken or read; LastIoError holds why
};

// dataDir ends in '/'. A work file left by an interrupted run is taken
// first, as it is; otherwise the queue is renamed to the work name and
// read. Call again after FinishHatchQueue for the queue behind a left
// work file.
HatchTake TakeHatchQueue(const std::string& dataDir, std::vector<std::string>& lines);

// Removes the work file whose lines are done.
bool FinishHatchQueue(const std::string& dataDir);
