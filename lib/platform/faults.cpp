/*
 * Makes chosen file operations fail, or ends the process, at a chosen call, so that error handling
 * can be tested. Each operation has one slot in g_arms, filled by the arming functions directly or
 * from a text. FaultCheck counts a call against its slot and returns the code to fail with, or 0
 * to go on. Separately, a watch function can be told of the paths that pass through.
 */
#include "lib/platform/faults.h"

#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace {

enum class Action : std::uint8_t { None, FailOnce, FailFrom, Exit };

// At counts from 1. Calls grows only while the slot is armed and the path matches, so
// FaultCallCount is not a total of all operations.
struct Arm {
    Action What = Action::None;
    std::uint64_t At = 0;
    std::uint64_t Calls = 0;
    std::uint16_t Code = 0;
    std::string Suffix;  // counted only for paths ending so; empty: every path
};

Arm g_arms[kFaultOpCount];
// Lets a check return at once when nothing is armed; Recount must follow a change to What to keep
// it true.
bool g_anyArmed = false;
FaultPathWatch g_watch = nullptr;

void Recount() {
    g_anyArmed = false;
    for (const Arm& a : g_arms)
        if (a.What != Action::None) g_anyArmed = true;
}

// Replaces the whole slot, so the call count starts again and any suffix is lost. With n equal to
// 0 the slot stays disarmed.
void Set(FaultOp op, Action what, std::uint64_t n, std::uint16_t code) {
    Arm& a = g_arms[static_cast<int>(op)];
    a = Arm{};
    if (n != 0) {
        a.What = what;
        a.At = n;
        a.Code = code;
    }
    Recount();
}

bool ParseOp(const std::string& s, FaultOp& op) {
    // The position in this list is cast to FaultOp, so the order has to match the enumerators.
    static const char* const names[kFaultOpCount] = {"write", "rename", "create", "remove", "sync", "truncate"};
    for (int i = 0; i < kFaultOpCount; ++i)
        if (s == names[i]) {
            op = static_cast<FaultOp>(i);
            return true;
        }
    return false;
}

bool ParseNumber(const std::string& s, std::uint64_t& v) {
    // Eighteen digits always fit in 64 bits, so the loop needs no overflow check.
    if (s.empty() || s.size() > 18) return false;
    v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return true;
}

bool EndsWithIgnoringCase(const std::string& s, const std::string& suffix) {
    if (suffix.size() > s.size()) return false;
    for (std::size_t i = 0; i < suffix.size(); ++i) {
        char a = s[s.size() - suffix.size() + i], b = suffix[i];
        if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
        if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
        if (a != b) return false;
    }
    return true;
}

}  // namespace

void FaultFailNth(FaultOp op, std::uint64_t n, std::uint16_t code) { Set(op, Action::FailOnce, n, code); }
void FaultExitAtNth(FaultOp op, std::uint64_t n) { Set(op, Action::Exit, n, 0); }
void FaultFailFrom(FaultOp op, std::uint64_t n, std::uint16_t code) { Set(op, Action::FailFrom, n, code); }

void FaultClearAll() {
    for (Arm& a : g_arms) a = Arm{};
    g_anyArmed = false;
}

std::uint64_t FaultCallCount(FaultOp op) { return g_arms[static_cast<int>(op)].Calls; }

void FaultOnlyNames(FaultOp op, const std::string& suffix) { g_arms[static_cast<int>(op)].Suffix = suffix; }

// Reads comma-separated items of the form operation:number:action, with an optional @suffix.
// "write:3+:101@.dat" makes the third and later writes to paths ending in .dat fail with 101;
// without the plus only the third fails. The action "exit" ends the process instead. Items are
// collected first, so one bad item returns false with nothing armed. A later item for the same
// operation replaces an earlier one.
bool FaultArmFromText(const std::string& text) {
    struct Entry {
        FaultOp Op;
        std::uint64_t N;
        bool Exit;
        bool From;
        std::uint64_t Code;
        std::string Suffix;
    };
    std::vector<Entry> entries;
    std::size_t start = 0;
    // The comparison includes the end of the text, so an empty text or a trailing comma yields an
    // empty item, which is refused.
    while (start <= text.size()) {
        std::size_t end = text.find(',', start);
        if (end == std::string::npos) end = text.size();
        std::string item = text.substr(start, end - start);
        std::size_t c1 = item.find(':');
        std::size_t c2 = c1 == std::string::npos ? std::string::npos : item.find(':', c1 + 1);
        if (c2 == std::string::npos) return false;
        Entry e{};
        if (!ParseOp(item.substr(0, c1), e.Op)) return false;
        std::string n = item.substr(c1 + 1, c2 - c1 - 1);
        e.From = !n.empty() && n.back() == '+';
        if (e.From) n.pop_back();
        if (!ParseNumber(n, e.N)) return false;
        std::string act = item.substr(c2 + 1);
        if (std::size_t at = act.find('@'); at != std::string::npos) {
            e.Suffix = act.substr(at + 1);
            act.resize(at);
        }
        e.Exit = act == "exit";
        // Code 0 would mean no fault, and larger codes would be cut when narrowed to 16 bits.
        if (!e.Exit && (!ParseNumber(act, e.Code) || e.Code == 0 || e.Code > 65535)) return false;
        entries.push_back(e);
        start = end + 1;
    }
    for (const Entry& e : entries) {
        if (e.Exit)
            FaultExitAtNth(e.Op, e.N);
        else if (e.From)
            FaultFailFrom(e.Op, e.N, static_cast<std::uint16_t>(e.Code));
        else
            FaultFailNth(e.Op, e.N, static_cast<std::uint16_t>(e.Code));
        // Has to follow the arming call, which clears the suffix.
        FaultOnlyNames(e.Op, e.Suffix);
    }
    return true;
}

void FaultLoadFromEnv() {
    const char* v = std::getenv("ZBL_FAULT");
    if (v && *v) FaultArmFromText(v);
}

namespace {

std::uint16_t FaultCheckArmed(FaultOp op, const std::string& path) {
    if (!g_anyArmed) return 0;
    Arm& a = g_arms[static_cast<int>(op)];
    if (a.What == Action::None) return 0;
    // A path that does not match is not counted either, so the number refers to matching calls
    // alone.
    if (!a.Suffix.empty() && !EndsWithIgnoringCase(path, a.Suffix)) return 0;
    ++a.Calls;
    switch (a.What) {
        case Action::FailOnce:
            return a.Calls == a.At ? a.Code : 0;
        case Action::FailFrom:
            return a.Calls >= a.At ? a.Code : 0;
        case Action::Exit:
            // _exit skips exit handlers and the flushing of stdio buffers, which makes the stop
            // abrupt.
            if (a.Calls == a.At) _exit(kFaultExitCode);
            return 0;
        case Action::None:
            break;
    }
    return 0;
}

}  // namespace

std::uint16_t FaultCheck(FaultOp op) {
    // With an empty path, a slot that has a suffix neither counts nor fires.
    const std::string none;
    return FaultCheckArmed(op, none);
}

void FaultSetPathWatch(FaultPathWatch watch) { g_watch = watch; }

void FaultWatchPath(const std::string& path) {
    if (g_watch) g_watch(path);
}

std::uint16_t FaultCheck(FaultOp op, const std::string& path) {
    // The watch hears of the path whether or not a fault is armed, and before one can end the
    // process.
    if (g_watch) g_watch(path);
    return FaultCheckArmed(op, path);
}
