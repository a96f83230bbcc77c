#include "borthen/borthen.h"
#include "lib/hash/hash.h"
#include "lib/loaders/loaders.h"
#include "lib/platform/faults.h"
#include "lib/platform/signals.h"
#include "lib/platform/socket.h"

int main(int argc, char** argv) {
    // A stop signal is a request, looked at between the steps of an
    // exchange; borthen holds no busy flag for a crash to remove.
    InstallSignalHandlers(nullptr);
    FaultLoadFromEnv();
    SocketLimitsFromEnv();
    LoadOutsideLibraries();
    RegisterSHA512();
    int code = BorthenMain(argc, argv);
    UnloadOutsideLibraries();
    return code;
}
