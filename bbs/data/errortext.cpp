/*
 * Maps a run-time or I/O error number to a fixed phrase and appends the number, so that codes
 * sharing a phrase can still be told apart.
 */
#include "bbs/data/errortext.h"

#include "lib/text/strings.h"

namespace {

const char* BaseText(std::int16_t code) {
    switch (code) {
        case 0: return "Normal";
        case 2: return "File not found";
        case 3: return "Path not found";
        case 5: return "Access denied";
        case 100: return "Disk read error";
        case 101: return "Disk write error";
        case 102: return "File not assigned";
        // Three codes share this text; 104 gives "File not open (104)".
        case 103:
        case 104:
        case 105: return "File not open";
        case 123: return "Invalid name";
        case 215: return "Math overflow";
        case 216: return "Corrupted memory";
        default: return "Runtime error";
    }
}

}  // namespace

std::string ErrorCodeText(std::int16_t code) {
    return std::string(BaseText(code)) + " (" + NumToStr(code) + ")";
}
