/*
 * Draws a process's line and the progress bars on the console and writes the matching log lines. A
 * process calls ShowProcess first, which restarts the clock and advances the counter the later
 * calls use, then ShowProcessStatus and ShowProcessResult as it works, and ShowProcessEnd to
 * close. Console, Log, Ini and the bars may each be null; that part of the work is then left out.
 */
#include "keldo/status.h"

#include <cmath>
#include <cstdio>

#include "keldo/program.h"
#include "lib/platform/signals.h"
#include "lib/text/strings.h"
#include "lib/time/datetime.h"

std::uint8_t ProcessesEnabled = 0;
std::uint8_t ProcessesStarted = 0;
std::uint64_t ProcessStartTick = TickCountMs();

std::string ElapsedText() {
    // The tick counter wraps after 49 days; unsigned subtraction keeps a
    // run that spans the wrap right.
    std::uint32_t now = TickCountMs();
    // Start 4294967000 and now 704 give 1000 ms, shown as "1.00".
    std::uint32_t ms = now - static_cast<std::uint32_t>(ProcessStartTick);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2f", ms / 1000.0);
    return buf;
}

TStatusBar::TStatusBar(std::uint8_t row) : Row(row) { Reset(); }

void TStatusBar::Reset() {
    if (Console) {
        const std::string shade(50, '\xB0');
        Console->WriteAt(24, Row, 8, shade);
        Console->WriteAt(24, static_cast<std::uint8_t>(Row + 1), 8, shade);
        Console->WriteAt(75, static_cast<std::uint8_t>(Row + 1), 7, "0  ");
    }
    LastPercent = 0;
}

void TStatusBar::Update(std::int32_t part, std::int32_t whole) {
    if (whole < 1) whole = 1;
    double pct = std::nearbyint(static_cast<double>(part) / whole * 100.0);  // ties to even
    if (pct < 0) pct = 0;
    if (pct > 255) pct = 255;
    auto percent = static_cast<std::uint8_t>(pct);
    // Redraws only when the whole percentage changes, so calling this for each record stays cheap.
    // After Reset a value of 0 draws nothing, as Reset has already written the 0.
    if (percent == LastPercent) return;
    LastPercent = percent;
    if (!Console) return;
    // Two percent fill one cell: 50 gives 24 blanks and a half block, 25 cells, and 100 gives all
    // 50. Below 2 the length percent / 2 - 1 would be negative, so no bar is drawn. A lower value
    // than before does not shorten the bar; Reset is what paints the shade back.
    if (percent >= 2) {
        std::string bar(static_cast<std::size_t>(percent / 2 - 1), ' ');
        bar += '\xDE';
        Console->WriteAt(24, Row, 25, bar);
        Console->WriteAt(24, static_cast<std::uint8_t>(Row + 1), 25, bar);
    }
    std::string num = std::to_string(percent);
    while (num.size() < 3) num += ' ';
    Console->WriteAt(75, static_cast<std::uint8_t>(Row + 1), 15, num);
}

void ShowProcess(std::string_view name, bool start) {
    if (Console) Console->WritePipeAt(5, Console->CursorRow(), 11, 26, name);
    if (!start) return;
    ProcessStartTick = TickCountMs();
    ++ProcessesStarted;
    if (ProcessBar) ProcessBar->Reset();
    std::string counter = "(" + std::to_string(ProcessesStarted) + "/" + std::to_string(ProcessesEnabled) + ")";
    while (counter.size() < 7) counter.insert(counter.begin(), ' ');
    if (Console) Console->WriteAt(71, 10, 8, counter);
    WriteLog(1, '+', "Process: " + std::string(name));
}

void ShowProcessStatus(std::string_view text, bool isResult) {
    if (Console) Console->WritePipeAt(29, Console->CursorRow(), 7, 35, text);
    if (isResult)
        WriteLog(1, '+', "Results: " + RemoveColorCodes(std::string(text)) + " in " + ElapsedText() + "s");
    else
        WriteLog(2, '+', "  " + std::string(text));
}

void ShowProcessResult(std::uint8_t kind, bool done) {
    struct Word {
        const char* text;
        std::uint8_t attr;
    };
    // Indexed by ProcessResultKind, so the order here must follow the enum.
    static const Word kWords[] = {{"DONE", 9}, {"WARNING", 12}, {"WORKING", 11}, {"FATAL", 12}};
    // An unknown kind shows no word; with done the line still ends.
    if (kind <= ResultFatal && Console) {
        std::string w = kWords[kind].text;
        // Eleven columns, 67 to 77, wipe a longer earlier word such as WORKING; for DONE the time
        // is then written from column 72.
        w.resize(11, ' ');
        Console->WriteAt(67, Console->CursorRow(), kWords[kind].attr, w);
        if (kind == ResultDone) Console->WriteAt(72, Console->CursorRow(), 8, ElapsedText() + "s");
    }
    if (kind == ResultWarning) WriteLog(2, '!', "Status: WARNING");
    if (kind == ResultFatal) WriteLog(1, '!', "Status: FATAL");
    if (!done) return;
    // Moves on to the line of the next process; after the last one there is none to make room for.
    if (ProcessesStarted < ProcessesEnabled && Console) Console->WriteLine("");
    if (ProcessBar) ProcessBar->Update(100, 100);
    if (TotalBar) TotalBar->Update(ProcessesStarted, ProcessesEnabled ? ProcessesEnabled : 1);
}

void WriteLog(std::uint8_t level, char marker, std::string_view text) {
    if (Log) Log->AddEntry(LogLineStamped, level, marker, text);
}

void SetProcessLogLevel(std::string_view section) {
    if (!Log || !Ini) return;
    auto value = static_cast<std::uint8_t>(Ini->ReadInteger(section, "loglevel", GeneralLogLevel));
    if (value == GeneralLogLevel) return;
    Log->LogLevel = value;
    WriteLog(1, '+', "  Loglevel changed to " + std::to_string(value));
}

void ShowProcessEnd(std::string_view result, bool complete) {
    // Read once, so the log line and the result below agree even if a stop request arrives in
    // between.
    const bool stopped = StopRequested();
    if (stopped) {
        const int signo = StopSignal();
        WriteLog(1, '!',
                 std::string("  Stop requested") + (signo > 0 ? " by signal " + std::to_string(signo) : "") +
                     "; the rest is left for the next run");
    }
    ShowProcessStatus(result, true);
    ShowProcessResult(complete && !stopped ? ResultDone : ResultWarning, true);
}
