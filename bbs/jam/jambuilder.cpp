/*
 * Builds a whole JAM base from nothing by appending to its four files through memory buffers.
 * Create opens the files and reserves room for the base header; AddText calls then gather one
 * message's text, and the AddMessage after them claims that text and adds header and index record.
 * Finish writes out the buffers, puts the final base header in place and closes the files, while
 * Discard deletes them. The first error is kept in Error, and later adds return it without
 * writing.
 */
#include "bbs/jam/jambuilder.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr std::size_t kWriteBuffer = 1 << 16;
constexpr std::int64_t kMax32 = 0xFFFFFFFFll;
const char* const kExts[4] = {"jhr", "jdt", "jdx", "jlr"};

}  // namespace

// Pos counts bytes still in the buffer too, so it is the file offset the next byte will get. Data
// larger than the free room is split: 70000 bytes put into an empty buffer fill it with 65536,
// flush it and leave 4464 waiting.
std::uint16_t TJamBaseBuilder::Writer::Put(const void* data, std::size_t size) {
    if (Error) return Error;
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        if (Used == Buf.size() && Flush() != IoOk) return Error;
        std::size_t n = std::min(size, Buf.size() - Used);
        std::memcpy(Buf.data() + Used, p, n);
        Used += n;
        Pos += static_cast<std::int64_t>(n);
        p += n;
        size -= n;
    }
    return IoOk;
}

// A short write counts as an error. Error stays set, so nothing is written after a gap.
std::uint16_t TJamBaseBuilder::Writer::Flush() {
    if (Error) return Error;
    if (Used == 0) return IoOk;
    std::size_t put = 0;
    std::uint16_t r = FsWrite(File, Buf.data(), Used, put);
    if (r == IoOk && put != Used) r = IoWriteError;
    Used = 0;
    Error = r;
    return r;
}

TJamBaseBuilder::TJamBaseBuilder() = default;

// Closes without flushing, so a base that never reached Finish stays incomplete on disk.
TJamBaseBuilder::~TJamBaseBuilder() {
    for (Writer* w : {&Jhr, &Jdt, &Jdx, &Jlr})
        if (w->File.IsOpen()) FsClose(w->File);
}

// Keeps the first error and never returns 0, even when given 0.
std::uint16_t TJamBaseBuilder::Fail(std::uint16_t code) {
    if (Error == 0) Error = code != 0 ? code : IoWriteError;
    return Error;
}

std::uint16_t TJamBaseBuilder::Create(const std::string& stem, const RecJamBaseHeader& header,
                                      const std::string& modeOf) {
    StemName = stem;
    BaseHeader = header;
    std::memcpy(BaseHeader.Signature, "JAM", 4);
    BaseHeader.ActiveMsgs = 0;
    Count = 0;
    Error = 0;
    Created = true;
    TextStart = 0;
    Writer* writers[4] = {&Jhr, &Jdt, &Jdx, &Jlr};
    for (int i = 0; i < 4; ++i) {
        Writer& w = *writers[i];
        w.Buf.assign(kWriteBuffer, 0);
        w.Used = 0;
        w.Pos = 0;
        w.Error = 0;
        std::uint16_t r = FsOpen(w.File, FileName(kExts[i]), 1, AccessExclusive, FsOpenHow::CreateTruncate);
        if (r == IoOk && !modeOf.empty()) {
            FsInfo like;
            const std::string own = modeOf + "." + kExts[i];
            // Each file takes the mode of its counterpart under modeOf, or of the .jhr there when
            // that counterpart is missing.
            r = FsTakeModeOf(w.File, FsStat(own, like) == IoOk && like.Exists ? own : modeOf + ".jhr");
        }
        if (r != IoOk) return Fail(r);
    }
    // Room for the base header, written at Finish with its final counts.
    return Jhr.Put(&BaseHeader, sizeof BaseHeader) == IoOk ? IoOk : Fail(Jhr.Error);
}

std::uint16_t TJamBaseBuilder::AddText(const void* data, std::size_t size) {
    if (Error) return Error;
    if (Jdt.Put(data, size) != IoOk) return Fail(Jdt.Error);
    return IoOk;
}

std::uint16_t TJamBaseBuilder::AddMessage(RecJamMsgHeader header, std::string_view subfields, std::uint32_t userCrc) {
    if (Error) return Error;
    // The message's text runs from TextStart to here. After texts of 300 and 200 bytes, the second
    // message gets TxtOffset 300 and TxtLen 200; without any AddText the length is 0.
    const std::int64_t textEnd = Jdt.Pos;
    const std::int64_t hdrAt = Jhr.Pos;
    const std::int64_t number = static_cast<std::int64_t>(BaseHeader.BaseMsgNum) + Count;
    // Every offset and the number must fit their 32-bit fields.
    if (textEnd > kMax32 || hdrAt > kMax32 || number > kMax32 ||
        subfields.size() > static_cast<std::size_t>(kMax32 - kJamMsgHeaderSize))
        return Fail(IoWriteError);
    std::memcpy(header.Signature, "JAM", 4);
    header.MessageNumber = static_cast<std::uint32_t>(number);
    header.TxtOffset = static_cast<std::uint32_t>(TextStart);
    header.TxtLen = static_cast<std::uint32_t>(textEnd - TextStart);
    header.SubfieldLen = static_cast<std::uint32_t>(subfields.size());
    if (Jhr.Put(&header, sizeof header) != IoOk || Jhr.Put(subfields.data(), subfields.size()) != IoOk)
        return Fail(Jhr.Error);
    RecJamIndex idx{userCrc, static_cast<std::uint32_t>(hdrAt)};
    if (Jdx.Put(&idx, sizeof idx) != IoOk) return Fail(Jdx.Error);
    TextStart = textEnd;
    ++Count;
    return IoOk;
}

std::uint16_t TJamBaseBuilder::AddLastRead(const RecJamLastRead& rec) {
    if (Error) return Error;
    if (Jlr.Put(&rec, sizeof rec) != IoOk) return Fail(Jlr.Error);
    return IoOk;
}

std::uint16_t TJamBaseBuilder::Finish() {
    if (!Created) return Fail(IoFileNotOpen);
    BaseHeader.ActiveMsgs = Count;
    if (Error == 0) {
        // The buffers must go out before the seek below, as they belong at the files' ends.
        for (Writer* w : {&Jhr, &Jdt, &Jdx, &Jlr})
            if (w->Flush() != IoOk) Fail(w->Error);
    }
    if (Error == 0) {
        std::size_t put = 0;
        std::uint16_t r = FsSeek(Jhr.File, 0);
        if (r == IoOk) r = FsWrite(Jhr.File, &BaseHeader, sizeof BaseHeader, put);
        if (r == IoOk && put != sizeof BaseHeader) r = IoWriteError;
        if (r != IoOk) Fail(r);
    }
    // Files are closed even after an error, but synced only while there is none.
    for (Writer* w : {&Jhr, &Jdt, &Jdx, &Jlr}) {
        if (!w->File.IsOpen()) continue;
        if (Error == 0) {
            std::uint16_t r = FsSync(w->File);
            if (r != IoOk) Fail(r);
        }
        std::uint16_t c = FsClose(w->File);
        if (c != IoOk) Fail(c);
    }
    Created = false;
    return Error;
}

void TJamBaseBuilder::Discard() {
    for (Writer* w : {&Jhr, &Jdt, &Jdx, &Jlr})
        if (w->File.IsOpen()) FsClose(w->File);
    // StemName outlives Finish, so a finished base can still be removed.
    if (!StemName.empty())
        for (const char* ext : kExts) FsRemoveFile(FileName(ext));
    Created = false;
}
