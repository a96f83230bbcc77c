#pragma once
// MSGID serials for messages the system writes itself: the CRC-32 of the
// node number, the date, the time to the hundredth and a counter within
// that hundredth, as 8 lower-case hex digits. Nothing on disk.
#include <cstdint>
#include <functional>
#include <string>

#include "lib/text/pstring.h"

// Local date and time with hundredths of a second.
struct MsgIdClockTime {
    int Year = 1970;
    int Month = 1;
    int Day = 1;
    int Hour = 0;
    int Min = 0;
    int Sec = 0;
    int Hundredths = 0;
};

// Where a generator reads the time; tests set their own.
using MsgIdClock = std::function<MsgIdClockTime()>;

// The system clock; the fixed clock of lib/platform/clock.h when one is set
// (whole seconds only, hundredths 0).
MsgIdClockTime MsgIdSystemTime();

class TMSGID {
public:
    explicit TMSGID(std::uint16_t nodeNumber, MsgIdClock clock = MsgIdSystemTime);

    // The next serial, 8 lower-case hexadecimal digits.
    std::string NextSerial();

    std::int32_t Counter = 0;
    PString<8> LastTime{};
    std::uint16_t NodeNumber = 0;

private:
    MsgIdClock Clock;
};
