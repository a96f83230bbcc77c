/*
 * Keeps the keys of tossed messages in a file of 8-byte records, so they outlive a run that ends
 * before the dupe ring is saved. Recover loads an earlier run's keys into the ring and before_,
 * Append adds new ones, and Finish deletes the file, so the ring must be saved first.
 */
#include "keldo/import_echomail/journal.h"

#include <cstring>
#include <utility>

#include "lib/files/files.h"

TDupeJournal::TDupeJournal(std::string fileName) : file_(std::move(fileName)) {}

TDupeJournal::~TDupeJournal() {
    if (handle_.IsOpen()) FsClose(handle_);
}

std::uint64_t TDupeJournal::Packed(const TPktDupeKey& key) {
    return (static_cast<std::uint64_t>(key.HeaderCrc) << 32) | key.TextCrc;
}

// Returns the number of whole records read, repeats included; 0 when the file cannot be opened.
std::int32_t TDupeJournal::Recover(TPKTDupe& dupe) {
    FileHandle h;
    if (FsOpen(h, file_, 1, AccessReadShared, FsOpenHow::Existing) != 0) return 0;
    std::int32_t count = 0;
    unsigned char buf[8 * 512];
    std::size_t carry = 0;
    for (;;) {
        std::size_t got = 0;
        if (FsRead(h, buf + carry, sizeof buf - carry, got) != 0 || got == 0) break;
        const std::size_t have = carry + got;
        std::size_t at = 0;
        for (; at + 8 <= have; at += 8) {
            TPktDupeKey key;
            std::uint32_t v[2];
            for (int w = 0; w < 2; ++w) {
                v[w] = 0;
                for (int b = 3; b >= 0; --b) v[w] = (v[w] << 8) | buf[at + static_cast<std::size_t>(w * 4 + b)];
            }
            key.HeaderCrc = v[0];
            key.TextCrc = v[1];
            if (before_.insert(Packed(key)).second && !dupe.IsDupe(key)) dupe.Add(key);
            ++count;
        }
        // A read may end inside a record: 20 bytes give two keys and carry 4, which the next read
        // completes. A rest at the end of the file is dropped.
        carry = have - at;
        std::memmove(buf, buf + at, carry);
    }
    FsClose(h);
    return count;
}

// Knows only recovered keys, not those appended in this run.
bool TDupeJournal::TossedBefore(const TPktDupeKey& key) const {
    return !before_.empty() && before_.count(Packed(key)) != 0;
}

std::uint16_t TDupeJournal::Append(const TPktDupeKey& key) {
    // One failure is final: later calls do not touch the file.
    if (failed_) return IoWriteError;
    if (!handle_.IsOpen()) {
        std::uint16_t r = FsOpen(handle_, file_, 1, AccessShared, FsOpenHow::CreateKeep);
        std::int64_t size = 0;
        if (r == 0) r = FsSize(handle_, size);
        // A part key left by a write cut short is overwritten.
        if (r == 0) r = FsSeek(handle_, size - size % 8);
        if (r != 0) {
            failed_ = true;
            if (handle_.IsOpen()) FsClose(handle_);
            return r;
        }
    }
    unsigned char b[8];
    for (int i = 0; i < 4; ++i) {
        b[i] = static_cast<unsigned char>(key.HeaderCrc >> (8 * i));
        b[4 + i] = static_cast<unsigned char>(key.TextCrc >> (8 * i));
    }
    std::size_t put = 0;
    const std::uint16_t r = FsWrite(handle_, b, sizeof b, put);
    if (r != 0 || put != sizeof b) {
        failed_ = true;
        return r != 0 ? r : IoWriteError;
    }
    return 0;
}

void TDupeJournal::Finish() {
    if (handle_.IsOpen()) FsClose(handle_);
    RemoveFile(file_);
    before_.clear();
}
