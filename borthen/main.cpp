#include "borthen/borthen.h"
#include "lib/hash/hash.h"
#include "lib/loaders/loaders.h"
#include "lib/platform/faults.h"
#include "lib/platform/socket.h"

int main(int argc, char** argv) {
    FaultLoadFromEnv();
    SocketLimitsFromEnv();
    LoadOutsideLibraries();
    RegisterSHA512();
    int code = BorthenMain(argc, argv);
    UnloadOutsideLibraries();
    return code;
}
