/*
 * Fills a buffer from getrandom, carrying on after short reads and interruptions; after a failure
 * the buffer may be partly filled.
 */
#include "lib/platform/random.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdint>

bool OsRandomBytes(void* buffer, std::size_t bytes) {
    auto* p = static_cast<std::uint8_t*>(buffer);
    std::size_t got = 0;
    while (got < bytes) {
        ssize_t n = getrandom(p + got, bytes - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        got += static_cast<std::size_t>(n);
    }
    return true;
}
