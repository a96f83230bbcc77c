#pragma once
// The process table: the 21 switches of section General, the order in
// which they are read and logged, and the order in which they run.
#include <cstdint>

struct ProcessEntry {
    const char* Key;         // switch key and the process's own section
    const char* ScreenName;  // name on the status screen
    std::uint8_t RunOrder;   // 1 runs first
    void (*Run)();           // nullptr: not available in this build
};

// In read order.
extern const ProcessEntry kProcessTable[21];

// Reads the switches (logging EXEC/SKIP), then runs the enabled processes
// in run order. Returns the number enabled.
int RunProcesses();
// Reads one switch; counts and logs it.
bool ReadProcessSwitch(const char* key);
