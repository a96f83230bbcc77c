#include "keldo/program.h"

int main(int argc, char** argv) { return KeldoMain(argc, argv); }
