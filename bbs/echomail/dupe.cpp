/*
 * Keeps recent message keys in a fixed ring and counts them in a hash index, so that IsDupe needs
 * no scan. Load fills the slots from the front with the file's newest keys, Add goes on behind
 * them and wraps at the end, and Save writes the ring out again. The ring and the index change
 * together: the index holds exactly the keys of the first used_ slots.
 */
#include "bbs/echomail/dupe.h"

#include <algorithm>

#include "bbs/data/config.h"
#include "lib/files/files.h"
#include "lib/platform/fs.h"

namespace {

constexpr std::int32_t kKeySize = static_cast<std::int32_t>(sizeof(TPktDupeKey));

// Up to slots.size() keys from the end of the file: a larger file than the
// ring keeps its newest keys. done: the keys read.
std::uint16_t ReadNewestKeys(const std::string& fileName, std::vector<TPktDupeKey>& slots, std::int32_t& done) {
    done = 0;
    FileHandle h;
    if (!ResetRetry(h, fileName, kKeySize, AccessShared))
        return static_cast<std::uint16_t>(LastIoError ? LastIoError : IoFileNotFound);
    std::int64_t size = 0;
    std::uint16_t r = FsSize(h, size);
    // With 4 slots and 10 whole keys in the file, take is 4: the seek goes to key 6, and keys 6 to
    // 9 are read.
    const std::int64_t whole = size / kKeySize;
    const std::int64_t take = std::min<std::int64_t>(whole, static_cast<std::int64_t>(slots.size()));
    if (r == IoOk && take > 0 &&
        (!SeekRetry(h, whole - take) || !BlockReadRetry(h, slots.data(), static_cast<std::int32_t>(take), done)))
        r = static_cast<std::uint16_t>(LastIoError ? LastIoError : IoReadError);
    const std::uint16_t c = FsClose(h);
    return r != IoOk ? r : c;
}

}  // namespace

std::string DupeDatabasePath() { return Config.DataPath.Str() + kDupeFileName; }

TPKTDupe::TPKTDupe(std::int32_t capacity, std::string fileName)
    : capacity_(std::clamp(capacity, 0, kDupeMaxCapacity)), file_(std::move(fileName)) {
    slots_.resize(static_cast<std::size_t>(capacity_));
}

std::uint64_t TPKTDupe::Packed(const TPktDupeKey& key) {
    return static_cast<std::uint64_t>(key.HeaderCrc) | (static_cast<std::uint64_t>(key.TextCrc) << 32);
}

// Counts slots, because Add stores a key again even when it is present; the key stays known until
// its last slot is overwritten.
void TPKTDupe::IndexAdd(std::uint64_t k) { ++index_[k]; }

void TPKTDupe::IndexRemove(std::uint64_t k) {
    auto it = index_.find(k);
    if (it == index_.end()) return;
    if (--it->second == 0) index_.erase(it);
}

std::uint16_t TPKTDupe::Load() {
    used_ = 0;
    position_ = 0;
    index_.clear();
    loadFailed_ = false;
    if (capacity_ == 0) return IoOk;
    FsInfo info;
    std::uint16_t r = FsStat(file_, info, true);
    // A missing file leaves loadFailed_ false, so a later Save may create it.
    if (r == IoFileNotFound || r == IoPathNotFound) return IoOk;
    if (r == IoOk && !info.IsPlainFile) r = IoAccessDenied;
    std::int32_t done = 0;
    if (r == IoOk) r = ReadNewestKeys(file_, slots_, done);
    if (r != IoOk) {
        loadFailed_ = true;
        return r;
    }
    used_ = static_cast<std::uint32_t>(done);
    position_ = used_;
    index_.reserve(used_);
    for (std::uint32_t i = 0; i < used_; ++i) IndexAdd(Packed(slots_[i]));
    return IoOk;
}

std::uint16_t TPKTDupe::Save() {
    if (capacity_ == 0) return IoOk;
    if (loadFailed_) return IoAccessDenied;
    // Oldest first: after a wrap the slot after the last written.
    std::vector<TPktDupeKey> out;
    out.reserve(used_);
    // In a full ring of 4 with position_ 2, start is 2 and the slots go out as 3, 4, 1, 2. A ring
    // not yet full has not wrapped and starts at 0.
    const std::uint32_t start = used_ == static_cast<std::uint32_t>(capacity_) ? position_ % used_ : 0;
    for (std::uint32_t i = 0; i < used_; ++i) out.push_back(slots_[(start + i) % used_]);

    // A new file renamed over the old one, keeping its mode, group and link.
    return ReplaceFileContents(file_, std::string_view(reinterpret_cast<const char*>(out.data()),
                                                       out.size() * sizeof(TPktDupeKey)));
}

bool TPKTDupe::IsDupe(const TPktDupeKey& key) const { return index_.count(Packed(key)) != 0; }

void TPKTDupe::Add(const TPktDupeKey& key) {
    if (capacity_ == 0) return;
    if (position_ == static_cast<std::uint32_t>(capacity_)) {
        used_ = static_cast<std::uint32_t>(capacity_);
        position_ = 0;
    }
    ++position_;
    TPktDupeKey& slot = slots_[position_ - 1];
    // The old key must leave the index before its slot is overwritten, or IsDupe would go on
    // finding it. A slot used for the first time has position_ == used_ + 1 and nothing to remove.
    if (position_ <= used_) IndexRemove(Packed(slot));
    used_ = std::max(used_, position_);
    slot = key;
    IndexAdd(Packed(key));
}
