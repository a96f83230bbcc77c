#include <cstdlib>
#include <string>
#include <vector>

#include "dataupdate/console.h"
#include "dataupdate/program.h"
#include "lib/hash/hash.h"
#include "lib/platform/clock.h"
#include "lib/platform/faults.h"

int main(int argc, char** argv) {
    // Test seams: a fixed local time, and a failure or stop at the k-th
    // file system change.
    if (const char* fixed = std::getenv("ZBL_FIXED_TIME"); fixed && *fixed)
        ClockFixNow(std::strtoll(fixed, nullptr, 10));
    FaultLoadFromEnv();
    RegisterSHA512();
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    TUpdateConsole console(true);
    return DataUpdateMain(args, console);
}
