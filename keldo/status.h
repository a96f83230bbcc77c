#pragma once
// The status screen and log framework every process uses: its line in the
// text window, the two progress bars, and levelled log lines.
#include <cstdint>
#include <string>
#include <string_view>

enum ProcessResultKind : std::uint8_t {
    ResultDone = 0,
    ResultWarning = 1,
    ResultWorking = 2,
    ResultFatal = 3,
};

class TStatusBar {
public:
    explicit TStatusBar(std::uint8_t row);
    virtual ~TStatusBar() = default;
    void Reset();
    // whole must be at least 1; part lies between 0 and whole.
    void Update(std::int32_t part, std::int32_t whole);

    std::uint8_t LastPercent = 0;
    std::uint8_t Row = 0;
};

extern std::uint8_t ProcessesEnabled;
extern std::uint8_t ProcessesStarted;
extern std::uint64_t ProcessStartTick;

void ShowProcess(std::string_view name, bool start);
void ShowProcessStatus(std::string_view text, bool isResult);
void ShowProcessResult(std::uint8_t kind, bool done);
void WriteLog(std::uint8_t level, char marker, std::string_view text);
void SetProcessLogLevel(std::string_view section);
// Seconds since ProcessStartTick with two decimals.
std::string ElapsedText();

// Ends a process with its result text (what it did, counted as it reached
// the disk) and state Done, or Warning when something was left undone: a
// base or file it could not write (its own log line says which), or a stop
// request, which gets a line of its own. What was not finished is left
// whole for the next run.
void ShowProcessEnd(std::string_view result, bool complete);
