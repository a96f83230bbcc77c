#include "lib/platform/dynlib.h"

#include <dlfcn.h>

void* DynLibOpen(const std::string& name) {
    // A path would load whatever sits there; only the system search is used.
    if (name.empty() || name.find('/') != std::string::npos || name.find('\\') != std::string::npos) return nullptr;
    return dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
}

void* DynLibSymbol(void* handle, const char* name) {
    if (!handle || !name) return nullptr;
    return dlsym(handle, name);
}

void DynLibClose(void* handle) {
    if (handle) dlclose(handle);
}

void* DynLibDefaultSymbol(const char* name) {
    if (!name) return nullptr;
    return dlsym(RTLD_DEFAULT, name);
}
