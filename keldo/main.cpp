#include "keldo/program.h"
#include "lib/hash/hash.h"
#include "lib/loaders/loaders.h"

int main(int argc, char** argv) {
    // Before the program proper: the outside libraries and the hash
    // descriptors the message encryption looks up.
    LoadOutsideLibraries();
    RegisterSHA512();
    RegisterSHA256();
    int code = KeldoMain(argc, argv);
    UnloadOutsideLibraries();
    return code;
}
