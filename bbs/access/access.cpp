/*
 * Finds, visits and rewrites fixed-size records in the data files under Config.DataPath, and keeps
 * a list of linked node numbers beside each base. Base and echo node lookups share one template
 * scan: it hands each record and its number to a lambda, which copies a match out and returns true
 * to stop. Link operations first turn a base into a path, and an empty path ends them there.
 * Nothing but Config is shared between calls, so a result shows the file only as it was while
 * open.
 */
#include "bbs/access/access.h"

#include <cstring>
#include <vector>

#include "bbs/data/basefiles.h"
#include "bbs/data/config.h"
#include "bbs/fido/fido.h"
#include "lib/files/files.h"
#include "lib/text/strings.h"

// Records are read and written as raw memory images, so each struct must be exactly as long as its
// record on disk. One extra byte in RecMessageBase would shift every record after the first:
// record 2 has to begin at byte 2 * 768 = 1536.
static_assert(sizeof(RecUser) == kUserRecSize);
static_assert(sizeof(RecMessageBase) == kMBaseRecSize);
static_assert(sizeof(RecFileBase) == kFBaseRecSize);
static_assert(sizeof(RecEchoNode) == kEchoNodeRecSize);
// This one may be shorter but not longer: ReadChatRecord copies sizeof(RecChatNode) bytes out of a
// buffer of kChatRecReadSize and would otherwise run past its end.
static_assert(sizeof(RecChatNode) <= kChatRecReadSize);

namespace {

constexpr FileAccessMode kShared = AccessShared;
constexpr std::int32_t kLinkBufSize = 1024;

// Built anew on each call, so a changed Config.DataPath takes effect at the next open. File names
// are appended directly, so the result has to end in a separator.
std::string DataDir() { return NativeDir(Config.DataPath); }

bool OpenDataFile(std::unique_ptr<TFileBuffer>& f, const std::string& name, std::int32_t recSize, FileOpenMode mode) {
    return OpenBufferedFile(f, DataDir() + name, kDataFileBufSize, recSize, mode, kShared, 0);
}

// Calls visit(rec, recordNumber) for each whole record until it returns true.
template <typename Rec, typename Visit>
bool ScanFile(const std::string& name, Visit visit) {
    std::unique_ptr<TFileBuffer> f;
    // The same false stands for a file that cannot be opened and for a scan without a match;
    // callers of this template cannot tell them apart.
    if (!OpenDataFile(f, name, sizeof(Rec), FileOpenMode::OpenExisting)) return false;
    // One buffer serves the whole scan. A visitor must copy what it wants to keep, because the
    // next read overwrites the record it was given.
    Rec rec;
    std::int32_t n = 0;
    bool stopped = false;
    while (f->ReadRecord(&rec)) {
        if (visit(rec, n)) {
            stopped = true;
            break;
        }
        // Counted only after the visitor has declined, so the number passed in is the 0-based
        // position of the record in hand.
        ++n;
    }
    f->Close();
    return stopped;
}

bool SameUpper(std::string_view a, std::string_view b) { return UpperStr(a) == UpperStr(b); }

// The first base of the file whose Index is index; its record number or -1.
template <typename Rec>
std::int32_t GetBaseByIndex(const std::string& name, std::uint16_t index, Rec& rec) {
    std::int32_t at = -1;
    ScanFile<Rec>(name, [&](const Rec& r, std::int32_t n) {
        if (r.Index != index) return false;
        rec = r;
        at = n;
        return true;
    });
    return at;
}

template <typename Rec>
bool FindBaseByTag(const std::string& name, std::string_view tag, Rec& rec) {
    return ScanFile<Rec>(name, [&](const Rec& r, std::int32_t) {
        // Only the stored tag is upper-cased here. A lower-case argument such as "general" cannot
        // match, even if the file holds it in that spelling, and an empty argument matches the
        // first base without a tag.
        if (UpperStr(r.EchoTag.View()) != tag) return false;
        rec = r;
        return true;
    });
}

}  // namespace

std::string UsersDatPath() { return DataDir() + "users.dat"; }
std::string MBasesDatPath() { return DataDir() + "mbases.dat"; }
std::string FBasesDatPath() { return DataDir() + "fbases.dat"; }
std::string EchoNodeDatPath() { return DataDir() + "echonode.dat"; }

bool OpenUsersDat(std::unique_ptr<TFileBuffer>& f, FileOpenMode mode) {
    return OpenDataFile(f, "users.dat", kUserRecSize, mode);
}
bool OpenMBasesDat(std::unique_ptr<TFileBuffer>& f, FileOpenMode mode) {
    return OpenDataFile(f, "mbases.dat", kMBaseRecSize, mode);
}
bool OpenFBasesDat(std::unique_ptr<TFileBuffer>& f, FileOpenMode mode) {
    return OpenDataFile(f, "fbases.dat", kFBaseRecSize, mode);
}

UsersRead ForEachLiveUser(const std::function<void(const RecUser&)>& visit) {
    std::unique_ptr<TFileBuffer> f;
    if (!OpenUsersDat(f, FileOpenMode::OpenExisting)) return UsersRead::Missing;
    const std::int32_t count = f->GetRecordCount();
    // The size must be an exact multiple of the record size: 3 users make 4608 bytes, so a
    // 5000-byte file is Partial. The cast makes the product 64-bit, so a large count cannot
    // overflow it.
    UsersRead result = f->GetSize() == static_cast<std::int64_t>(count) * kUserRecSize ? UsersRead::Whole
                                                                                       : UsersRead::Partial;
    RecUser user{};
    // Testing result here means that a file of uneven size visits nobody, while a read error stops
    // the walk after earlier users were already visited. The count is taken once, so users
    // appended during the walk are not seen.
    for (std::int32_t i = 0; i < count && result == UsersRead::Whole; ++i) {
        if (!f->ReadRecord(&user))
            result = UsersRead::Partial;
        else if ((user.Flags & kUserDeleted) == 0)
            visit(user);
    }
    f->Close();
    return result;
}

std::int32_t GetMBaseByIndex(std::uint16_t index, RecMessageBase& rec) {
    return GetBaseByIndex("mbases.dat", index, rec);
}

std::int32_t GetFBaseByIndex(std::uint16_t index, RecFileBase& rec) { return GetBaseByIndex("fbases.dat", index, rec); }

bool FindMBaseByTag(std::string_view tag, RecMessageBase& rec) { return FindBaseByTag("mbases.dat", tag, rec); }

bool FindFBaseByTag(std::string_view tag, RecFileBase& rec) { return FindBaseByTag("fbases.dat", tag, rec); }

bool MBaseFileNameExists(std::string_view fileName) {
    return ScanFile<RecMessageBase>(
        "mbases.dat", [&](const RecMessageBase& r, std::int32_t) { return SameUpper(r.FileName.View(), fileName); });
}

bool FBaseFileNameExists(std::string_view fileName) {
    return ScanFile<RecFileBase>(
        "fbases.dat", [&](const RecFileBase& r, std::int32_t) { return SameUpper(r.FileName.View(), fileName); });
}

bool FindNetmailBase(std::uint16_t zone, RecMessageBase& rec) {
    bool any = false;
    RecMessageBase last;
    // Remembers the latest netmail base as a fallback while looking for one in the zone. With
    // netmail bases for zone 1 in record 4 and zone 2 in record 9, zone 1 gives record 4, while
    // zones 2 and 3 both give record 9.
    bool inZone = ScanFile<RecMessageBase>("mbases.dat", [&](const RecMessageBase& r, std::int32_t) {
        if (r.NetType != kNetTypeNetmail) return false;
        any = true;
        last = r;
        // The base's own address number, 1 to 30; another number names none.
        if (r.NetAddress >= 1 && r.NetAddress <= 30 && Config.NetAddress[r.NetAddress - 1].Zone == zone) {
            rec = r;
            return true;
        }
        return false;
    });
    if (inZone) return true;
    if (!any) return false;
    // rec is written only on success; without a netmail base it keeps what the caller had in it.
    rec = last;
    return true;
}

bool GetEchoNodeByIndex(std::int32_t index, RecEchoNode& node) {
    return ScanFile<RecEchoNode>("echonode.dat", [&](const RecEchoNode& r, std::int32_t) {
        if (r.Index != index) return false;
        node = r;
        return true;
    });
}

bool FindEchoNodeByAddr(std::string_view addrText, RecEchoNode& node, bool activeOnly, std::int32_t excludeIndex) {
    // Unlike the lookup by index, this clears the output first, so after a failed search node
    // holds no earlier link.
    node = RecEchoNode{};
    return ScanFile<RecEchoNode>("echonode.dat", [&](const RecEchoNode& r, std::int32_t) {
        if (activeOnly && r.Active == 0) return false;
        // The comparison is between texts, so addrText must be spelled the way AddrToStr writes an
        // address with its point. Passing a link's own Index as excludeIndex asks whether another
        // link has the same address.
        if ((excludeIndex != -1 && r.Index == excludeIndex) || AddrToStr(r.Address, true) != addrText) return false;
        node = r;
        return true;
    });
}

bool SaveEchoNode(const RecEchoNode& node) {
    // -1 is refused before the file is opened, so a record that carries -1 on disk cannot be
    // rewritten this way.
    if (node.Index == -1) return false;
    std::unique_ptr<TFileBuffer> f;
    if (!OpenDataFile(f, "echonode.dat", sizeof(RecEchoNode), FileOpenMode::OpenExisting)) return false;
    RecEchoNode rec;
    bool written = false;
    while (f->ReadRecord(&rec)) {
        if (rec.Index != node.Index) continue;
        // Reading the match has moved the position past it, so one step back is needed. A match in
        // record 2 leaves the position at 3, and without the subtraction the following link would
        // be overwritten.
        std::int32_t at = f->GetRecordPos() - 1;
        written = f->SeekToRecord(at) && f->WriteRecord(&node);
        break;
    }
    // Written data may still be in the buffer until the close, so a failed close turns an apparent
    // success into false.
    if (!f->Close()) written = false;
    return written;
}

// ---- Link files -------------------------------------------------------------

std::string NodeLinkFileName(std::uint8_t kind, const void* base) {
    if (base == nullptr) return {};
    // Named from the same stem as the base's other files.
    std::string stem;
    // The cast trusts kind alone: a kind that does not fit the pointer would read one struct as
    // the other. An unknown kind leaves stem empty.
    if (kind == kLinkMessageBase)
        stem = MessageBaseStem(*static_cast<const RecMessageBase*>(base));
    else if (kind == kLinkFileBase)
        stem = FileBaseStem(*static_cast<const RecFileBase*>(base));
    // Without this test the name would be a bare ".lnk", shared by all bases that have no usable
    // stem.
    if (stem.empty()) return {};
    return stem + ".lnk";
}

// The typed overloads derive kind from the argument's type, so callers that use them cannot pair a
// base with the wrong kind.
std::string NodeLinkFileName(const RecMessageBase& base) { return NodeLinkFileName(kLinkMessageBase, &base); }
std::string NodeLinkFileName(const RecFileBase& base) { return NodeLinkFileName(kLinkFileBase, &base); }

bool IsNodeLinked(std::uint8_t kind, const void* base, std::int32_t nodeIndex) {
    std::string path = NodeLinkFileName(kind, base);
    if (path.empty()) return false;
    std::unique_ptr<TFileBuffer> f;
    if (!OpenBufferedFile(f, path, kLinkBufSize, 4, FileOpenMode::OpenExisting, kShared, 0)) return false;
    std::int32_t v = 0;
    bool found = false;
    while (f->ReadRecord(&v))
        if (v == nodeIndex) {
            found = true;
            break;
        }
    f->Close();
    return found;
}

void AddNodeLink(std::uint8_t kind, const void* base, std::int32_t nodeIndex) {
    std::string path = NodeLinkFileName(kind, base);
    // The check opens and closes the file itself before the append opens it, and keeps a node from
    // being listed twice.
    if (path.empty() || IsNodeLinked(kind, base, nodeIndex)) return;
    std::unique_ptr<TFileBuffer> f;
    if (!OpenBufferedFile(f, path, kLinkBufSize, 4, FileOpenMode::OpenAppend, kShared, 0)) return;
    // A torn earlier append must not shift every later record.
    std::int32_t whole = f->GetRecordCount();
    // A 10-byte file holds 2 whole records, so the write goes to record 2 at byte 8, covers the 2
    // stray bytes and leaves 12. Appended at byte 10, the new number would straddle two records
    // and be misread.
    if (f->GetSize() != whole * 4) f->SeekToRecord(whole);
    f->WriteRecord(&nodeIndex);
    f->Close();
}

void RemoveNodeLink(std::uint8_t kind, const void* base, std::int32_t nodeIndex) {
    std::string path = NodeLinkFileName(kind, base);
    if (path.empty()) return;
    std::vector<std::int32_t> links;
    bool found = false;
    {
        // The inner scope destroys the reading buffer before the file is replaced.
        std::unique_ptr<TFileBuffer> f;
        if (!OpenBufferedFile(f, path, kLinkBufSize, 4, FileOpenMode::OpenExisting, kShared, 0)) return;
        std::int32_t v = 0;
        while (f->ReadRecord(&v)) {
            // Drops one occurrence only: removing 5 from 5, 7, 5 leaves 7, 5.
            if (!found && v == nodeIndex) {
                found = true;
                continue;
            }
            links.push_back(v);
        }
        f->Close();
    }
    // When the node was not listed, the file is not rewritten.
    if (!found) return;
    // Written beside and renamed over, so that a failed write never leaves
    // a cut list; the file keeps its mode, group and link.
    std::string data(reinterpret_cast<const char*>(links.data()), links.size() * sizeof(std::int32_t));
    ReplaceFileContents(path, data);
}

void AddNodeLink(const RecMessageBase& base, std::int32_t nodeIndex) { AddNodeLink(kLinkMessageBase, &base, nodeIndex); }
void AddNodeLink(const RecFileBase& base, std::int32_t nodeIndex) { AddNodeLink(kLinkFileBase, &base, nodeIndex); }
bool IsNodeLinked(const RecMessageBase& base, std::int32_t nodeIndex) {
    return IsNodeLinked(kLinkMessageBase, &base, nodeIndex);
}
bool IsNodeLinked(const RecFileBase& base, std::int32_t nodeIndex) {
    return IsNodeLinked(kLinkFileBase, &base, nodeIndex);
}
void RemoveNodeLink(const RecMessageBase& base, std::int32_t nodeIndex) {
    RemoveNodeLink(kLinkMessageBase, &base, nodeIndex);
}
void RemoveNodeLink(const RecFileBase& base, std::int32_t nodeIndex) {
    RemoveNodeLink(kLinkFileBase, &base, nodeIndex);
}

// ---- Node status --------------------------------------------------------------

bool ReadChatRecord(std::uint8_t node, RecChatNode& rec) {
    std::unique_ptr<TFileBuffer> f;
    std::string name = DataDir() + "chat" + NumToStr(node) + ".dat";
    // Opened with a record size of 1 so that it can be read as plain bytes; a file shorter than
    // the full block then still yields what it has.
    if (!OpenBufferedFile(f, name, kChatRecReadSize, 1, FileOpenMode::OpenExisting, kShared, 0)) return false;
    unsigned char buf[kChatRecReadSize] = {};
    std::int32_t done = 0;
    // The byte count is not needed because buf starts zeroed: a 40-byte file fills the first 40
    // bytes and the rest stay 0.
    f->ReadBlock(buf, kChatRecReadSize, done);
    f->Close();
    rec = RecChatNode{};
    std::memcpy(static_cast<void*>(&rec), buf, sizeof rec);
    return true;
}

bool IsAnyNodeOnline() {
    // The counter is wider than the node number on purpose. With a NodeCount of 255, an 8-bit
    // counter would wrap to 0 and the loop would not end.
    for (unsigned n = 1; n <= Config.NodeCount; ++n) {
        RecChatNode rec;
        // A node whose status file cannot be opened counts as offline, and the first active node
        // ends the search.
        if (ReadChatRecord(static_cast<std::uint8_t>(n), rec) && rec.Active != 0) return true;
    }
    return false;
}
