/*
 * Collects the `file` entries of the ini section in memory, resolves the base of each, and appends
 * the resulting queue lines in a single call. An entry is cut at '|' into base, file name and
 * replaced file; one whose base is not found is passed over without being counted. The flag file
 * is written after the append has succeeded, so it does not announce lines that were not saved.
 */
#include "keldo/autohatch.h"

#include <string>
#include <vector>

#include "bbs/access/access.h"
#include "bbs/data/config.h"
#include "bbs/tic/hatchqueue.h"
#include "keldo/program.h"
#include "keldo/status.h"
#include "lib/files/files.h"
#include "lib/platform/signals.h"
#include "lib/text/strings.h"

namespace {

// The base a `file` entry names: a decimal field is a base number (0
// included), else, or when no base has that number, an echo tag.
bool FindHatchBase(const std::string& field, RecFileBase& base) {
    std::uint16_t number = 0;
    if (ParseBaseNumber(field, number) && GetFBaseByIndex(number, base) >= 0) return true;
    return FindFBaseByTag(field, base);
}

// Takes the field off the front of rest, so the calls must follow the order of the entry: "12 |
// NEW.ZIP | OLD.ZIP" yields "12", then "NEW.ZIP", then "OLD.ZIP".
std::string Field(std::string& rest) { return TrimChar(CutFirstField(rest, '|'), ' '); }

}  // namespace

void RunAutoHatch() {
    ShowProcess("Auto Hatch", true);
    ShowProcessResult(ResultWorking, false);
    SetProcessLogLevel("AutoHatch");
    if (!Ini) return;

    std::vector<std::string> queued;
    std::int32_t count = 0;
    // Sequential reading lets repeated reads of the same key move on to the next entry. It is
    // switched off after the loop because Ini is shared with other code.
    Ini->SetSequential(true);
    // A stop queues what was taken so far; the next run takes the rest.
    for (std::string value = Ini->ReadString("AutoHatch", "file", ""); !value.empty() && !StopRequested();
         value = Ini->ReadString("AutoHatch", "file", "")) {
        std::string rest = value;
        const std::string baseField = UpperStr(Field(rest));
        const std::string fileName = Field(rest);
        const std::string replaces = Field(rest);
        RecFileBase base{};
        if (!FindHatchBase(baseField, base)) continue;
        WriteLog(1, '+', "  Auto hatch in Base #" + NumToStr(base.Index) + ": " + fileName);
        ++count;
        queued.push_back(FormatHatchLine(base.Index, fileName, replaces));
        StopTestUnitDone();
    }
    Ini->SetSequential(false);

    if (count > 0) {
        const std::uint16_t r = AppendHatchLines(Config.DataPath.Str() + kHatchQueueName, queued);
        if (r != IoOk) {
            WriteLog(1, '!', "Cannot save hatch database (" + NumToStr(r) + ")");
            ShowProcessStatus("Cannot save hatch database", true);
            ShowProcessResult(ResultWarning, true);
            return;
        }
        AppendTextLine(Config.SemaphorePath.Str() + kHatchFlagName, "");
    }
    ShowProcessEnd("Hatched |15" + NumToStr(count) + " |07file(s)", true);
}
