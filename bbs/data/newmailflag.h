#pragma once
// The new-mail flags of the semaphore directory: an empty file per kind of
// networked base, made whenever a message is written into such a base, so
// that the export (and the mailer) know there is mail to send.
#include <string>

#include "bbs/data/records.h"

// "echomail.out" ("qwkmail.out" for an echomail base carried by a QWK
// conference), "newsmail.out" or "netmail.out"; empty for a local base.
std::string NewMailFlagName(const RecMessageBase& base);
// Creates (or empties) the base's flag in Config.SemaphorePath. True when
// there is none to make or it was made.
bool CreateNewMailFlag(const RecMessageBase& base);
