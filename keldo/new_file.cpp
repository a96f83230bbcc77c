#include "keldo/new_file.h"

#include "lib/files/files.h"
#include "lib/platform/fs.h"
#include "lib/platform/ioresult.h"

TNewFile::~TNewFile() {
    if (!Done) Abandon();
}

bool TNewFile::Create(const std::string& target, const std::string& newName, std::int32_t bufSize,
                      std::int32_t recSize) {
    Abandon();
    // A link in the target's place stays: the file it names is replaced.
    TargetName = FsReplaceTarget(target);
    NewName = newName;
    Closed = CloseOk = Done = false;
    if (OpenBufferedFile(Buffer, newName, bufSize, recSize, FileOpenMode::CreateAlways, AccessExclusive)) return true;
    // Nothing of ours to remove: a file we could not open stays as it is.
    Done = true;
    return false;
}

bool TNewFile::Close() {
    if (Closed) return CloseOk;
    Closed = true;
    CloseOk = Buffer && Buffer->Close();
    std::uint32_t err = LastIoError;
    Buffer.reset();
    LastIoError = err;
    return CloseOk;
}

bool TNewFile::Commit() {
    if (Done) return false;
    if (!Close()) {
        Abandon();
        return false;
    }
    std::uint8_t r = RenameFileTo(NewName, TargetName);
    if (r != 0) {
        Abandon();
        LastIoError = r;
        return false;
    }
    Done = true;
    return true;
}

void TNewFile::Abandon() {
    if (Done) return;
    std::uint32_t err = LastIoError;
    Close();
    if (!NewName.empty()) RemoveFile(NewName);
    Done = true;
    LastIoError = err;
}
