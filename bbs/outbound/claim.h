#pragma once
// Taking a new name in a directory without touching a file that is there.
#include <string>

// Creates dir + stem + ext, empty and exclusively, and returns its path;
// when that name is taken, stems from fresh time serials are tried. Empty
// when no name could be created (LastIoError holds why). The caller then
// renames its file over the empty one it now owns.
std::string ClaimFreshName(const std::string& dir, const std::string& stem, const std::string& ext);
