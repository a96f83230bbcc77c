#pragma once
// Random bytes from the operating system's generator, for salts and keys.
#include <cstddef>

// Fills `bytes` bytes; false when the generator could not deliver them all.
bool OsRandomBytes(void* buffer, std::size_t bytes);
