#pragma once
// TFileBuffer: one open file and one buffer, with byte and record
// operations over it. Opens go through the retried operations of files.h.
// A write error is kept: Flush and Close report it.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "lib/files/files.h"
#include "lib/platform/fs.h"

enum class FileOpenMode : std::uint8_t {
    OpenExisting = 1,  // fail when it cannot be opened
    OpenOrCreate = 2,  // create when no file of that name exists
    OpenAppend = 3,    // as OpenOrCreate, then positioned at the end
    CreateAlways = 4,  // create, emptying an existing file
};

class TFileBuffer {
public:
    explicit TFileBuffer(std::int32_t bufSize);
    ~TFileBuffer();
    TFileBuffer(const TFileBuffer&) = delete;
    TFileBuffer& operator=(const TFileBuffer&) = delete;

    bool Open(const std::string& name, std::int32_t recSize, FileOpenMode mode, FileAccessMode access,
              std::int64_t startOffset = 0);
    // Writes a dirty buffer and closes; false when any write or the close
    // failed since the open (LastIoError holds the first failure).
    bool Close();

    std::int64_t GetPos() const { return BufStart + BufPos; }
    std::int32_t GetRecordPos() const { return static_cast<std::int32_t>(GetPos() / RecSize); }

    // Next byte; 0 at the end of the data (callers test AtEnd first).
    std::uint8_t ReadChar();
    // Up to count bytes, never more than BufSize in one call; done is what came.
    void ReadBlock(void* buffer, std::int32_t count, std::int32_t& done);
    std::int32_t ReadBytes(void* buffer, std::int32_t count);
    // Up to count bytes, over as many refills as it takes; fewer only at the
    // end of the data or on a read error. What came.
    std::int32_t ReadFull(void* buffer, std::int32_t count);
    bool ReadRecord(void* buffer);
    // False once a write error is kept.
    bool WriteBlock(const void* buffer, std::int32_t count);
    bool WriteRecord(const void* buffer);

    bool SeekToPos(std::int64_t position);
    bool SeekToRecord(std::int32_t recordNumber);
    bool AtEnd() const { return BufStart + BufPos >= BufEnd && IsEOF; }

    std::int64_t GetSize();
    std::int32_t GetRecordCount() { return static_cast<std::int32_t>(GetSize() / RecSize); }

    // Refills the buffer from the file's current position.
    void Refill();
    // Writes a dirty buffer; false when a write error is kept.
    bool Flush();

    // First write error since the open (0 none).
    std::uint16_t WriteError() const { return WriteErr; }
    const std::string& FileName() const { return Name; }

    std::int32_t RecSize = 1;
    std::int32_t BufSize = 0;
    std::int32_t BufValid = 0;
    std::int64_t BufStart = 0;
    std::int64_t BufEnd = 0;
    std::int32_t BufPos = 0;
    bool IsEOF = false;
    bool Dirty = false;
    bool Opened = false;
    bool Created = false;

private:
    void KeepError(std::uint16_t code);

    std::vector<unsigned char> Buffer;
    FileHandle File;
    std::string Name;
    std::uint16_t WriteErr = 0;
    std::int64_t DiskSize = 0;  // file size when last looked at

};

// Creates the object and opens it; on failure `fb` is left empty.
bool OpenBufferedFile(std::unique_ptr<TFileBuffer>& fb, const std::string& name, std::int32_t bufSize,
                      std::int32_t recSize, FileOpenMode mode, FileAccessMode access, std::int64_t startOffset = 0);
