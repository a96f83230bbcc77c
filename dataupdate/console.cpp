/*
 * Keeps all text and, with echo on, flushes it at once so headers show before results.
 */
#include "dataupdate/console.h"

#include <cstdio>

void TUpdateConsole::Write(std::string_view text) {
    if (text.empty()) return;
    Written += text;
    if (Echo) {
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fflush(stdout);
    }
}

void TUpdateConsole::Line(std::string_view text) {
    Write(text);
    Write("\n");
}
