/*
 * Fills two maps with positions in one entry list, so a pointer from Find is good until the next
 * Load.
 */
#include "keldo/dir_index.h"

#include "lib/text/strings.h"

bool TDirIndex::Load(const std::string& dir) {
    Exact.clear();
    Upper.clear();
    if (FsListDir(dir, Entries) != IoOk) {
        Entries.clear();
        return false;
    }
    // Sorted by bytes: the first variant of a name kept is the smallest.
    for (std::size_t i = 0; i < Entries.size(); ++i) {
        Exact.emplace(Entries[i].Name, i);
        // emplace keeps an existing key: of "A.txt" and "a.txt", the first one listed holds
        // "A.TXT".
        Upper.emplace(UpperStr(Entries[i].Name), i);
    }
    return true;
}

const FsDirEntry* TDirIndex::Find(std::string_view name) const {
    if (auto it = Exact.find(std::string(name)); it != Exact.end()) return &Entries[it->second];
    if (auto it = Upper.find(UpperStr(name)); it != Upper.end()) return &Entries[it->second];
    return nullptr;
}
