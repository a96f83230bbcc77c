#include "bbs/jam/openbase.h"

#include "lib/platform/fs.h"
#include "lib/platform/ioresult.h"

std::uint8_t OpenMessageBasePath(std::unique_ptr<TJamBase>& base, const std::string& basePath,
                                 const std::string& tempDir, bool createMissing) {
    base = std::make_unique<TJamBase>();
    base->SetBasePath(basePath);
    base->SetTempFile(tempDir + "msgbuf.tmp");
    std::uint16_t r = base->Open();
    if (r == 0) return 0;
    if (createMissing) {
        // Only a base without a usable header file is created; an existing
        // one that does not open now (held, a file missing) keeps its header.
        FsInfo info;
        std::uint16_t st = FsStat(basePath + ".jhr", info);
        bool missing = st == IoFileNotFound ||
                       (st == 0 && info.IsPlainFile && info.Size < static_cast<std::int64_t>(kJamBaseHeaderSize));
        if (missing && base->CreateBase()) r = base->Open();
        if (r == 0) return 0;
    }
    base.reset();
    if (r == 0 || r > 255) r = IoFileNotOpen;
    LastIoError = r;
    return static_cast<std::uint8_t>(r);
}

std::uint8_t OpenMessageBase(std::unique_ptr<TJamBase>& base, const RecMessageBase& mbase, const std::string& tempDir,
                             bool createMissing) {
    // The stem must be a name by itself, as for the base's link file: a
    // record made from an outside tag never reaches beyond its directory.
    if (!IsSafeOutsideName(mbase.FileName.View())) {
        base.reset();
        LastIoError = IoBadName;
        return static_cast<std::uint8_t>(IoBadName);
    }
    return OpenMessageBasePath(base, FixSlashes(mbase.Path.Str() + mbase.FileName.Str()), tempDir, createMissing);
}
