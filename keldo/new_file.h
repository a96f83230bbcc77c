#pragma once
// A data file rewritten as a complete new file beside it: written through
// a buffer, closed with its result checked, then renamed over the old one,
// which stays as it was until that rename. The new file's name is the
// caller's (users.new, .jlrnew, ...); a leftover of an interrupted run is
// emptied, never appended to.
#include <cstdint>
#include <memory>
#include <string>

#include "lib/files/filebuffer.h"

class TNewFile {
public:
    TNewFile() = default;
    // Removes the new file unless it was committed.
    ~TNewFile();
    TNewFile(const TNewFile&) = delete;
    TNewFile& operator=(const TNewFile&) = delete;

    // Creates (or empties) newName, exclusively, to replace target later.
    // False when it cannot be made; LastIoError holds why.
    bool Create(const std::string& target, const std::string& newName, std::int32_t bufSize, std::int32_t recSize);
    TFileBuffer& File() { return *Buffer; }
    bool IsOpen() const { return Buffer != nullptr; }

    // Writes what the buffer holds and closes; false when any write or the
    // close failed (LastIoError holds the first failure).
    bool Close();
    // Close, then rename over the target. False, with the new file
    // removed and the target untouched, when either failed.
    bool Commit();
    // Closes and removes the new file; the target stays as it was.
    void Abandon();
    // The new file has been renamed over the target by the caller.
    void Committed() { Done = true; }

    const std::string& Name() const { return NewName; }
    const std::string& Target() const { return TargetName; }

private:
    std::unique_ptr<TFileBuffer> Buffer;
    std::string NewName;
    std::string TargetName;
    bool Closed = false;
    bool CloseOk = false;
    bool Done = false;
};
