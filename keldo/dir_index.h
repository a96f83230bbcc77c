#pragma once
// The entries of one directory, looked up by name the way the file layer
// finds a file: the exact spelling first, else the first case variant in
// byte order. One listing serves every name of a list, where a lookup of
// each name on its own reads the directory again for every name that is
// missing or spelled otherwise than on disk.
#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "lib/platform/fs.h"

class TDirIndex {
public:
    // Lists dir; false (and no entries) when it cannot be listed.
    bool Load(const std::string& dir);
    // The entry named name in any letter case (by lstat, as listed);
    // nullptr when there is none.
    const FsDirEntry* Find(std::string_view name) const;

private:
    std::vector<FsDirEntry> Entries;
    std::unordered_map<std::string, std::size_t> Exact;
    std::unordered_map<std::string, std::size_t> Upper;  // the first in byte order
};
