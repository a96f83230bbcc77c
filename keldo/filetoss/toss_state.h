#pragma once
// The state the steps of FileToss share: the settings (as read at the
// start and as last read for a sender), the run's counters, and the steps.
#include <string>
#include <vector>

#include "bbs/data/records.h"
#include "bbs/tic/settings.h"
#include "bbs/tic/tic.h"
#include "lib/ini/inireader.h"
#include "lib/lists/stringlist.h"

class TFileToss {
public:
    explicit TFileToss(TIniReader& ini);

    // Tosses every TIC file of dir (ending in '/'), oldest first.
    void TossTicDirectory(const std::string& dir);
    // Tosses one TIC file of dir.
    void TossTicFile(const std::string& dir, const std::string& ticName);
    // Hatches the queued files of "hatch.dat".
    void ProcessHatchQueue();

    TTossSettings General;   // as read at the start
    TTossSettings Settings;  // as last read: the sender's own values
    TTossCounters Counters;
    // A list, queue, file box or inbound file could not be written or
    // deleted: the process ends with a warning.
    bool Unwritten = false;

private:
    // Logs a failed write or delete and notes it.
    void NotWritten(const std::string& line);
    // Sends the file tossed into base (at source) on to its linked nodes
    // other than the sender.
    void ForwardTicToLinks(const RecNetAddress& sender, const std::string& fileName, const std::string& source,
                           const RecFileBase& base, TZBLStringList& lines, DosDateTime ticDate);
    // One line of the hatch queue.
    void HatchQueueLine(const std::string& line);
    // A base for the unknown area of tic; false when none was made (bad
    // says whether the TIC counts as bad).
    bool CreateArea(const TicInfo& tic, std::uint8_t ownNumber, const RecEchoNode* knownNode, RecFileBase& base,
                    bool& bad);

    TIniReader& Ini;
    TicLog Log;
};

// The own address of a file base; an out-of-range number counts as 1.
RecNetAddress FileBaseOwnAddress(const RecFileBase& base);
