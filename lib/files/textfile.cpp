#include "lib/files/textfile.h"

#include "lib/files/files.h"
#include "lib/platform/ioresult.h"

namespace {

constexpr std::size_t kReadChunk = 8192;
constexpr std::size_t kWriteChunk = 8192;

}  // namespace

// ---- TTextReader ---------------------------------------------------------------

TTextReader::~TTextReader() { Close(); }

bool TTextReader::Open(const std::string& name) {
    Close();
    if (!ResetRetry(File, name, 1, AccessReadShared)) return false;
    Path = File.OpenedPath.empty() ? name : File.OpenedPath;
    Buf.assign(kReadChunk, 0);
    return true;
}

void TTextReader::Close() {
    if (File.IsOpen()) FsClose(File);
    Pos = Valid = 0;
    AtEof = Failed = SkipLf = false;
    Buf.clear();
}

int TTextReader::Next() {
    if (Pos == Valid) {
        if (AtEof || !File.IsOpen()) return -1;
        std::size_t got = 0;
        std::uint16_t r = FsRead(File, Buf.data(), Buf.size(), got);
        if (r != IoOk) {
            Failed = true;
            LastIoError = r;
        }
        if (r != IoOk || got == 0) {
            AtEof = true;
            return -1;
        }
        Pos = 0;
        Valid = got;
    }
    return static_cast<unsigned char>(Buf[Pos++]);
}

TextRead TTextReader::ReadLine(std::string& line, std::size_t maxLength) {
    line.clear();
    if (Failed) return TextRead::Failed;
    int c = Next();
    if (SkipLf) {
        SkipLf = false;
        if (c == '\n') c = Next();
    }
    if (c < 0) return Failed ? TextRead::Failed : TextRead::End;
    while (c >= 0) {
        if (c == '\n') return TextRead::Line;
        if (c == '\r') {
            SkipLf = true;
            return TextRead::Line;
        }
        if (line.size() < maxLength) line.push_back(static_cast<char>(c));
        c = Next();
    }
    // The last line without an end; a read error makes it no line at all,
    // so nothing is judged on half a line.
    if (!Failed) return TextRead::Line;
    line.clear();
    return TextRead::Failed;
}

// ---- TTextReplacer -------------------------------------------------------------

TTextReplacer::~TTextReplacer() { Abandon(); }

bool TTextReplacer::Begin(const std::string& target, const std::string& newName) {
    Abandon();
    // A link in the target's place stays: the file it names is replaced,
    // and the new file lies beside that one, so the rename stays in one
    // directory.
    TargetPath = FsReplaceTarget(target);
    TempPath = newName.empty() ? NewNameBeside(TargetPath) : ExtractDir(TargetPath) + ExtractName(newName);
    Error = 0;
    std::uint16_t r = FsOpen(File, TempPath, 1, AccessExclusive,
                             newName.empty() ? FsOpenHow::CreateNew : FsOpenHow::CreateTruncate);
    if (r != IoOk) {
        // Nothing of ours to remove: a file we could not open stays as it is.
        LastIoError = r;
        TempPath.clear();
        return false;
    }
    // The new file has the old one's mode and group from the start, also
    // when a caller renames it later.
    r = FsTakeModeOf(File, TargetPath);
    if (r != IoOk) {
        LastIoError = r;
        Abandon();
        return false;
    }
    Buffer.clear();
    Buffer.reserve(kWriteChunk + 512);
    return true;
}

bool TTextReplacer::FlushBuffer() {
    if (Error == 0 && !Buffer.empty()) {
        std::size_t put = 0;
        std::uint16_t r = FsWrite(File, Buffer.data(), Buffer.size(), put);
        if (r == IoOk && put != Buffer.size()) r = IoWriteError;
        Error = r;
    }
    Buffer.clear();
    return Error == 0;
}

bool TTextReplacer::Write(std::string_view bytes) {
    if (!File.IsOpen() || Error != 0) return false;
    Buffer.append(bytes);
    if (Buffer.size() >= kWriteChunk) return FlushBuffer();
    return true;
}

bool TTextReplacer::Write(const void* data, std::size_t count) {
    return Write(std::string_view(static_cast<const char*>(data), count));
}

bool TTextReplacer::WriteLine(std::string_view text) { return Write(text) && Write("\r\n"); }

bool TTextReplacer::Close() {
    if (TempPath.empty()) return false;
    if (File.IsOpen()) {
        FlushBuffer();
        std::uint16_t r = Error;
        if (r == IoOk) r = FsSync(File);
        std::uint16_t closed = FsClose(File);
        if (r == IoOk) r = closed;
        Error = r;
    }
    if (Error != IoOk) LastIoError = Error;
    return Error == IoOk;
}

bool TTextReplacer::Commit() {
    std::uint16_t r = Close() ? IoOk : (Error != IoOk ? Error : IoFileNotOpen);
    if (r == IoOk) r = RenameFileTo(TempPath, TargetPath);
    if (r != IoOk) {
        Abandon();
        LastIoError = r;
        return false;
    }
    TempPath.clear();
    LastIoError = IoOk;
    return true;
}

void TTextReplacer::Abandon() {
    if (File.IsOpen()) FsClose(File);
    if (!TempPath.empty()) FsRemoveFile(TempPath);
    TempPath.clear();
    Buffer.clear();
}
