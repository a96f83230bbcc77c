#include "bbs/jam/openbase.h"

#include "bbs/data/basefiles.h"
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
        // A header file cut short beside an index or text that still holds
        // messages is a damaged base: a new header would make the old index
        // records name the new messages.
        FsInfo info;
        std::uint16_t st = FsStat(basePath + ".jhr", info);
        bool missing = st == IoFileNotFound ||
                       (st == 0 && info.IsPlainFile && info.Size < static_cast<std::int64_t>(kJamBaseHeaderSize));
        for (const char* ext : {".jdx", ".jdt"}) {
            FsInfo other;
            if (FsStat(basePath + ext, other) == 0 && (!other.IsPlainFile || other.Size > 0)) missing = false;
        }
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
    std::string stem = MessageBaseStem(mbase);
    if (stem.empty()) {
        // A FileName that names no file of its own opens nothing.
        base.reset();
        LastIoError = IoBadName;
        return static_cast<std::uint8_t>(IoBadName);
    }
    return OpenMessageBasePath(base, stem, tempDir, createMissing);
}
