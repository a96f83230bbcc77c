// Writes the sample installation of an old data version that
// scripts/sample.sh updates with dataupdate.
// Usage: dataupdate_sample_tree <root directory ending in '/'>
#include <cstdio>
#include <string>

#include "tests/dataupdate/e2e_support.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: dataupdate_sample_tree <root/>\n");
        return 2;
    }
    std::string root = argv[1];
    if (root.empty() || root.back() != '/') root += '/';
    // Every path the records store below the root must fit 80 characters.
    if (root.size() > 50) {
        std::fprintf(stderr, "the sample root %s is too long for the records' paths\n", root.c_str());
        return 1;
    }
    testsupport::OldTree tree(root, "1.10 A11");
    dutest::FillSampleTree(tree);
    if (!tree.Write()) {
        std::fprintf(stderr, "cannot write the sample tree in %s\n", root.c_str());
        return 1;
    }
    std::printf("%s\n", root.c_str());
    return 0;
}
