/*
 * Finds records in the fixed-size record files by reading from the start to the first match, and
 * gets a new message and its origin line ready for the packet engine. The two lookups read into a
 * local record and copy it out only on a match. GetMsgScan and SetMsgScan reach the same scan file
 * through ScanFileName and must agree on its record size. Only the random generator in
 * GetOriginLine lives on between calls.
 */
#include "bbs/qwk/qwknet.h"

#include <memory>
#include <random>
#include <vector>

#include "bbs/access/access.h"
#include "bbs/data/config.h"
#include "bbs/data/newmailflag.h"
#include "bbs/jam/jam.h"
#include "lib/files/filebuffer.h"
#include "lib/files/files.h"
#include "lib/platform/fs.h"
#include "lib/text/strings.h"
#include "lib/time/datetime.h"

namespace {

// ReadRecord and WriteRecord move this many bytes to and from a RecMsgScan, so the packed struct
// and this number have to change together.
constexpr std::int32_t kScanRecSize = 6;
// An origin file is sysop text; more than this is not read.
constexpr std::int64_t kOriginFileMax = 1 << 20;

// Named like the base's other files: a FileName the checked join refuses
// names no scan file ("").
std::string ScanFileName(const RecMessageBase& mbase) {
    // The empty result is what both scan functions test before they open anything.
    if (!IsSafeOutsideName(mbase.FileName.View())) return std::string();
    return FixSlashes(mbase.Path.Str() + mbase.FileName.Str() + ".scn");
}

std::string Trim(std::string_view s) { return TrimChar(s, ' '); }

// The lines of a text file (LF or CR LF), each cut to 255 characters.
bool ReadTextLines(const std::string& name, std::vector<std::string>& lines) {
    std::unique_ptr<TFileBuffer> f;
    if (!OpenBufferedFile(f, name, 8192, 1, FileOpenMode::OpenExisting, AccessReadShared)) return false;
    std::int64_t size = f->GetSize();
    // The cap, 1048576 bytes, also keeps the size within the 32-bit count that ReadFull takes.
    if (size > kOriginFileMax) size = kOriginFileMax;
    std::string data(static_cast<std::size_t>(size), '\0');
    const std::int32_t got = data.empty() ? 0 : f->ReadFull(data.data(), static_cast<std::int32_t>(data.size()));
    f->Close();
    // The buffer was filled with zero bytes up front; after a short or failed read the unread tail
    // has to go, or it would be split into lines as text.
    data.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    lines = SplitLfLines(data, kShortTextMax);
    return true;
}

}  // namespace

std::string QwkNetDatPath() { return Config.DataPath.Str() + "qwknet.dat"; }

bool GetQwkNetByIndex(std::int32_t index, RecQwkNet& rec) {
    std::unique_ptr<TFileBuffer> f;
    if (!OpenBufferedFile(f, QwkNetDatPath(), 8192, kQwkNetRecSize, FileOpenMode::OpenExisting, AccessShared))
        return false;
    RecQwkNet r{};
    bool found = false;
    while (!f->AtEnd() && f->ReadRecord(&r)) {
        if (r.Index == index) {
            rec = r;
            found = true;
            break;
        }
    }
    f->Close();
    return found;
}

bool FindMBaseByQwkConf(std::int32_t network, std::uint16_t conference, RecMessageBase& rec) {
    std::unique_ptr<TFileBuffer> f;
    if (!OpenMBasesDat(f, FileOpenMode::OpenExisting)) return false;
    RecMessageBase b{};
    bool found = false;
    while (!f->AtEnd() && f->ReadRecord(&b)) {
        // Without the test for > 0, a call with network 0 would match bases whose QwkNetwork is 0.
        if (b.QwkNetwork > 0 && b.QwkNetwork == network && b.QwkConference == conference) {
            rec = b;
            found = true;
            break;
        }
    }
    f->Close();
    return found;
}

std::int32_t GetMsgScan(std::int32_t userIndex, const RecMessageBase& mbase, RecMsgScan& scan) {
    // The base's defaults go in first, so scan is filled on both negative results too.
    scan.UserIndex = userIndex;
    scan.NewScan = mbase.NewScan;
    scan.QwkScan = mbase.QwkScan;
    const std::string name = ScanFileName(mbase);
    std::unique_ptr<TFileBuffer> f;
    if (name.empty() || !OpenBufferedFile(f, name, 8192, kScanRecSize, FileOpenMode::OpenOrCreate, AccessShared))
        return kMsgScanNoFile;
    RecMsgScan r{};
    std::int32_t number = 0;
    std::int32_t result = kMsgScanNone;
    while (!f->AtEnd() && f->ReadRecord(&r)) {
        // Counted before the comparison, so other users' records count as well: a match in the
        // third record returns 3.
        ++number;
        if (r.UserIndex != userIndex) continue;
        scan = r;
        // The stored values are lowered before the base's are applied. With 0 stored and 2 in the
        // base the user gets 2; in the reverse order that 2 would be lowered to 1 again.
        if (scan.NewScan == kScanForced) scan.NewScan = kScanOn;
        if (scan.QwkScan == kScanForced) scan.QwkScan = kScanOn;
        if (mbase.NewScan == kScanForced) scan.NewScan = kScanForced;
        if (mbase.QwkScan == kScanForced) scan.QwkScan = kScanForced;
        result = number;
        break;
    }
    f->Close();
    return result;
}

bool SetMsgScan(std::int32_t userIndex, const RecMessageBase& mbase, const RecMsgScan& scan) {
    const std::string name = ScanFileName(mbase);
    std::unique_ptr<TFileBuffer> f;
    if (name.empty() || !OpenBufferedFile(f, name, 4096, kScanRecSize, FileOpenMode::OpenOrCreate, AccessShared))
        return false;
    const std::int32_t count = f->GetRecordCount();
    // Zero-based, unlike the number GetMsgScan returns, and the append position unless a match
    // moves it. A file of 20 bytes holds 3 whole records, so a new one goes to index 3, offset 18,
    // over the 2 stray bytes.
    std::int32_t at = count;
    RecMsgScan r{};
    for (std::int32_t i = 0; i < count && f->ReadRecord(&r); ++i) {
        if (r.UserIndex == userIndex) {
            at = i;
            break;
        }
    }
    // After the last whole record: a torn tail is written over.
    bool ok = f->SeekToRecord(at) && f->WriteRecord(&scan);
    // Close stands first so that it runs even after a failed write; its own failure also makes the
    // result false.
    return f->Close() && ok;
}

std::uint8_t QwkOwnAddressNumber(const RecMessageBase& mbase) {
    return (mbase.NetAddress >= 1 && mbase.NetAddress <= kNetAddressCount) ? mbase.NetAddress : 1;
}

// Sets no recipient, subject or text and does not save; that is left to the caller, on the same
// base object.
void StartPostMessage(const RecUser& user, TJamBase& base, const RecMessageBase& mbase, bool createFlag) {
    base.StartNewMessage();
    base.SetFrom((mbase.Flags & kMBaseRealNames) != 0 ? user.RealName.Str() : user.Handle.Str());
    base.SetLocal(true);
    if (mbase.NetType > kNetTypeLocal) {
        base.SetMailType(mbase.NetType == kNetTypeNetmail ? JamMailType::Net : JamMailType::Echo);
        // The address number counts from 1 and the array from 0. A NetAddress of 0 comes back as 1
        // and picks entry 0, not index -1.
        base.SetOrigAddress(Config.NetAddress[QwkOwnAddressNumber(mbase) - 1]);
        // A flag that cannot be made only delays the export.
        if (createFlag) CreateNewMailFlag(mbase);
    } else {
        base.SetMailType(JamMailType::Local);
    }
    base.SetPrivate((mbase.Flags & kMBasePrivateOnly) != 0 || mbase.NetType == kNetTypeNetmail);
    base.SetDate(NowDateTime());
    base.SetSent(false);
}

// The whole name has to match and blanks are not trimmed: "Bob " is not "Bob".
bool IsMessageToUser(const RecUser& user, std::string_view toName) {
    const std::string to = UpperStr(toName);
    return to == UpperStr(user.RealName.View()) || to == UpperStr(user.Handle.View());
}

std::string GetOriginLine(const RecMessageBase& mbase) {
    std::string origin = mbase.Origin.Empty() ? Config.DefaultOrigin.Str() : mbase.Origin.Str();
    const std::string marker = "@RANDOM=";
    const std::size_t at = UpperStr(origin).find(marker);
    // The position found in the upper-case copy is used on the original, which keeps the file
    // name's case. "@random=Quotes.txt" gives 0, and the name starts at 8; text in front of the
    // marker is dropped.
    if (at == std::string::npos) return origin;
    std::string name = Trim(std::string_view(origin).substr(at + marker.size()));
    if (name.find('/') == std::string::npos && name.find('\\') == std::string::npos)
        name = Config.DataPath.Str() + name;
    name = FixSlashes(name);
    std::vector<std::string> lines;
    if (!ReadTextLines(name, lines)) return {};
    // These point into lines, which must stay unchanged until the chosen line is copied out by the
    // return.
    std::vector<const std::string*> usable;
    for (const std::string& line : lines)
        if (!Trim(line).empty()) usable.push_back(&line);
    // Has to come before the distribution is made: with no usable line, size() - 1 would wrap
    // round to a huge index.
    if (usable.empty()) return {};
    // Seeded once, at the first call that gets here; later calls go on in the same sequence.
    static std::mt19937 gen{std::random_device{}()};
    std::uniform_int_distribution<std::size_t> pick(0, usable.size() - 1);
    return *usable[pick(gen)];
}
