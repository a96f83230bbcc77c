#pragma once
// Texts of run-time and I/O error numbers, as written when an error ends a run.
#include <cstdint>
#include <string>

// "File not found (2)", "Runtime error (-1)", ...
std::string ErrorCodeText(std::int16_t code);
