/*
 * Writes a plain-text listing of the file bases in fbases.dat, with a heading, the undeleted
 * entries and a sum for each base that has some, and grand totals at the end. GenerateAllFiles
 * reads the base records in order and hands each to one TAllFilesListing, which writes to the
 * shared replacer and adds up the run's sums. The new text takes the old listing's place only at
 * the commit, after the totals; a stop or a short read of fbases.dat abandons it.
 */
#include "keldo/generate_allfiles.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bbs/access/access.h"
#include "bbs/filelist/filelist.h"
#include "keldo/program.h"
#include "keldo/status.h"
#include "lib/files/filebuffer.h"
#include "lib/files/textfile.h"
#include "lib/platform/signals.h"
#include "lib/text/strings.h"
#include "lib/time/datetime.h"

namespace {

constexpr const char* kSection = "GenerateAllFiles";
constexpr std::int32_t kDirBuffer = 16384;
constexpr std::int32_t kDesBuffer = 8192;
constexpr std::size_t kDescLineLength = 50;
constexpr std::size_t kSizeWidth = 11;
const std::string kRule(79, '-');
// As wide as the head of an entry, so that further description lines start under the first: 4
// spaces, 11 for the size, 2 spaces, 8 for the date, 2 spaces.
const std::string kIndent(27, ' ');

// Right-aligned in the width; a longer number is never cut.
std::string RightAligned(const std::string& text, std::size_t width) {
    return text.size() >= width ? text : std::string(width - text.size(), ' ') + text;
}

// The codes go before the cut, so they use up none of the 50 characters.
std::string DescLine(const std::string& stored) { return RemoveColorCodes(stored).substr(0, kDescLineLength); }

// Keeps a reference to the replacer, which must outlive it.
class TAllFilesListing {
public:
    explicit TAllFilesListing(TTextReplacer& out) : Out(out) {}

    // A base whose .dir or .des list cannot be opened is left out, and the run goes on with the
    // next one.
    void Base(const RecFileBase& base) {
        const std::string dirPath = FileListPath(base.FileName.Str(), ".dir");
        const std::string desPath = FileListPath(base.FileName.Str(), ".des");
        if (dirPath.empty() || desPath.empty()) return;
        std::unique_ptr<TFileBuffer> dir, des;
        if (!OpenBufferedFile(dir, dirPath, kDirBuffer, sizeof(RecFileEntry), FileOpenMode::OpenExisting,
                              AccessReadShared))
            return;
        if (!OpenBufferedFile(des, desPath, kDesBuffer, 1, FileOpenMode::OpenExisting, AccessReadShared)) {
            dir->Close();
            return;
        }
        std::int64_t files = 0, kilobytes = 0;
        const std::int32_t count = dir->GetRecordCount();
        RecFileEntry entry;
        for (std::int32_t i = 0; i < count && !StopRequested() && dir->ReadRecord(&entry); ++i) {
            if ((entry.Flags & kFileDeleted) != 0) continue;
            // Waits for the first undeleted entry, so a base without one leaves no trace in the
            // listing.
            if (files == 0) Heading(base);
            Entry(entry, *des);
            ++files;
            // Each size is rounded down to whole kilobytes before it is added: three files of
            // 1,500 bytes count as 3, not 4. The cast keeps a size of 2 GB or more from counting
            // as negative.
            kilobytes += static_cast<std::uint32_t>(entry.Size) / 1024;
        }
        dir->Close();
        des->Close();
        if (files == 0) return;
        Out.WriteLine(kRule);
        Out.WriteLine("Total files: " + NumToCommaStr(files) + " (" + NumToStr(kilobytes / 1024) + "mb)");
        ++Bases;
        Files += files;
        // Kilobytes are summed, not the megabytes shown: two bases of 1,500 show 1mb each, but 2mb
        // in the totals.
        Kilobytes += kilobytes;
    }

    void Totals() {
        if (Files == 0) return;
        Out.WriteLine("");
        Out.WriteLine("* Total bases: " + NumToCommaStr(Bases));
        Out.WriteLine("* Total files: " + NumToCommaStr(Files));
        Out.WriteLine("* Total  size: " + NumToCommaStr(Kilobytes / 1024) + "mb");
    }

    std::int64_t Files = 0;

private:
    void Heading(const RecFileBase& base) {
        Out.WriteLine("");
        Out.WriteLine(RemoveColorCodes(base.Name.View()));
        // Measured without colour codes, to match the name as written above it.
        Out.WriteLine(std::string(VisibleLength(base.Name.View()), '='));
        Out.WriteLine("");
        Out.WriteLine("Filename   Size    Date    Description");
        Out.WriteLine(kRule);
    }

    void Entry(const RecFileEntry& entry, TFileBuffer& des) {
        Out.WriteLine(entry.FileName.View());
        const std::string size = NumToCommaStr(static_cast<std::uint32_t>(entry.Size));
        const std::string head = "    " + RightAligned(size, kSizeWidth) + "  " +
                                 DosToDateText(static_cast<DosDateTime>(entry.FileDate), 1) + "  ";
        // A description that cannot be read whole is left out.
        std::vector<std::string> lines;
        ReadDescriptionAt(des, entry, lines);
        if (lines.empty()) Out.WriteLine(head);
        for (std::size_t n = 0; n < lines.size(); ++n) Out.WriteLine((n == 0 ? head : kIndent) + DescLine(lines[n]));
    }

    TTextReplacer& Out;
    std::int64_t Bases = 0;
    std::int64_t Kilobytes = 0;
};

void Finish(const std::string& result, std::uint8_t kind) {
    ShowProcessStatus(result, true);
    ShowProcessResult(kind, true);
}

}  // namespace

void GenerateAllFiles() {
    ShowProcess("Generating AllFiles List", true);
    ShowProcessResult(ResultWorking, false);
    SetProcessLogLevel(kSection);
    const std::string fileName = FixSlashes(Ini ? Ini->ReadString(kSection, "filename", "allfiles.txt") : "allfiles.txt");

    // The base list is opened first: without it the old listing is better
    // than an empty one.
    std::unique_ptr<TFileBuffer> bases;
    if (!OpenFBasesDat(bases, FileOpenMode::OpenExisting)) return Finish("Cannot open fbases.dat", ResultWarning);
    TTextReplacer out;
    if (!out.Begin(fileName)) {
        bases->Close();
        return Finish("Cannot create output file", ResultWarning);
    }
    TAllFilesListing listing(out);
    const std::int32_t count = bases->GetRecordCount();
    RecFileBase base{};
    std::int32_t read = 0;
    for (; read < count && !StopRequested() && bases->ReadRecord(&base); ++read) {
        listing.Base(base);
        StopTestUnitDone();
    }
    bases->Close();
    // Half a listing must not replace a whole one: a stopped run added nothing.
    if (StopRequested()) {
        out.Abandon();
        return ShowProcessEnd("Added |150 |07file(s)", false);
    }
    if (read < count) {
        out.Abandon();
        WriteLog(1, '!', "  Cannot read fbases.dat whole, the old listing is kept");
        return Finish("Cannot open fbases.dat", ResultWarning);
    }
    listing.Totals();
    // Write errors of the lines before are not tested one by one; they show up here.
    if (!out.Commit()) {
        WriteLog(1, '!', "  Cannot write " + fileName + ", the old listing is kept");
        return Finish("Cannot create output file", ResultWarning);
    }
    Finish("Added |15" + std::to_string(listing.Files) + " |07file(s)", ResultDone);
}
