/*
 * Chooses a flag file from the base's network type and QWK conference, then creates it empty and
 * closes it at once.
 */
#include "bbs/data/newmailflag.h"

#include "bbs/data/config.h"
#include "lib/files/files.h"

std::string NewMailFlagName(const RecMessageBase& base) {
    switch (base.NetType) {
        case kNetTypeEchomail: return base.QwkConference == 0 ? "echomail.out" : "qwkmail.out";
        case kNetTypeNewsgroup: return "newsmail.out";
        case kNetTypeNetmail: return "netmail.out";
        default: return {};
    }
}

bool CreateNewMailFlag(const RecMessageBase& base) {
    const std::string name = NewMailFlagName(base);
    if (name.empty()) return true;
    FileHandle h;
    // The name is appended directly, so SemaphorePath must end in a separator.
    if (!RewriteRetry(h, Config.SemaphorePath.Str() + name, 1, AccessShared)) return false;
    return CloseFile(h);
}
