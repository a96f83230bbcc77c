/*
 * Makes message serials by hashing a text of node, date, time and counter; the last time and the
 * counter live in the object, so its calls within one hundredth hash different texts.
 */
#include "bbs/msgid/msgid.h"

#include <utility>

#include "lib/hash/crc.h"
#include "lib/platform/clock.h"
#include "lib/text/strings.h"

MsgIdClockTime MsgIdSystemTime() {
    const std::int64_t ms = ClockNowMs();
    // Rounds down below zero too: -1 ms gives second -1 and hundredth 99, where plain division
    // would give second 0 and a negative rest.
    const std::int64_t seconds = ms >= 0 ? ms / 1000 : (ms - 999) / 1000;
    const int hundredths = static_cast<int>((ms - seconds * 1000) / 10);
    MsgIdClockTime t;
    LocalClockTime lt;
    if (ClockToLocal(seconds, lt)) {
        t.Year = lt.year;
        t.Month = lt.month;
        t.Day = lt.day;
        t.Hour = lt.hour;
        t.Min = lt.min;
        t.Sec = lt.sec;
    }
    t.Hundredths = hundredths;
    return t;
}

TMSGID::TMSGID(std::uint16_t nodeNumber, MsgIdClock clock)
    : NodeNumber(nodeNumber), Clock(clock ? std::move(clock) : MsgIdClock(MsgIdSystemTime)) {
    LastTime.SetClean("");
}

std::string TMSGID::NextSerial() {
    MsgIdClockTime now = Clock();
    std::string t = ZeroPad2(now.Hour) + ZeroPad2(now.Min) + ZeroPad2(now.Sec) + ZeroPad2(now.Hundredths);
    if (LastTime == t)
        ++Counter;
    else
        Counter = 0;
    LastTime.Set(t);

    std::string node = NumToStr(NodeNumber);
    // Brought to three digits: 7 becomes 007 and 12345 becomes 123.
    node = node.size() < 3 ? std::string(3 - node.size(), '0') + node : node.substr(0, 3);
    std::string text = node + NumToStr(now.Year) + ZeroPad2(now.Month) + ZeroPad2(now.Day) + t + NumToStr(Counter);
    return LowerStr(NumToHex(Crc32String(text), 8));
}
