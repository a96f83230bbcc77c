#pragma once
// Run-time library loading. Only the system's search is used: a name with
// a '/' is refused, so nothing is loaded from the current directory.
#include <string>

void* DynLibOpen(const std::string& name);
void* DynLibSymbol(void* handle, const char* name);
void DynLibClose(void* handle);
// A symbol of the libraries the program was linked with (libc's resolver).
void* DynLibDefaultSymbol(const char* name);
