/*
 * Finds free base numbers, appends base records and writes messages into a base. The typed
 * functions for message and file bases are thin wrappers over the templates FreeIndex and
 * AppendRecord, which differ only in record type and file. PostMessageToBase builds a message step
 * by step in a TJamBase, taking its sender address through OwnAddressNumber and its serial through
 * Serials. On failure the appending and writing steps leave their error code in LastIoError.
 */
#include "keldo/support.h"

#include <algorithm>
#include <memory>

#include "bbs/access/access.h"
#include "bbs/data/config.h"
#include "bbs/fido/fido.h"
#include "bbs/jam/jam.h"
#include "bbs/jam/openbase.h"
#include "bbs/msgid/msgid.h"
#include "keldo/program.h"
#include "keldo/status.h"
#include "lib/files/files.h"
#include "lib/time/datetime.h"

namespace {

// The leading CR, which ends a line in JAM text, puts an empty line before the tear line.
constexpr const char* kTearLine = "\r--- Tavrin BBS v1.12 A45 (Linux/64)";

// The smallest value not below the record count that no record uses.
template <typename Rec>
std::int32_t FreeIndex(bool (*openFile)(std::unique_ptr<TFileBuffer>&, FileOpenMode)) {
    std::unique_ptr<TFileBuffer> f;
    if (!openFile(f, FileOpenMode::OpenExisting)) return 0;
    std::vector<std::int32_t> used;
    std::int32_t count = 0;
    Rec rec{};
    while (!f->AtEnd() && f->ReadRecord(&rec)) {
        used.push_back(rec.Index);
        ++count;
    }
    f->Close();
    std::sort(used.begin(), used.end());
    // With three records numbered 0, 3 and 4 the search starts at 3, finds it used, then 4, and
    // returns 5. The sorted order makes one pass enough, and testing <= instead of == lets the
    // loop step over duplicates: 3, 3, 4 also ends at 5.
    std::int32_t candidate = count;
    for (auto it = std::lower_bound(used.begin(), used.end(), candidate); it != used.end() && *it <= candidate; ++it)
        if (*it == candidate) ++candidate;
    return candidate;
}

template <typename Rec>
bool AppendRecord(const std::string& fileName, Rec& rec) {
    rec.Created = static_cast<std::int32_t>(NowUnix());
    FileHandle h;
    if (!ResetRetry(h, fileName, sizeof(Rec), AccessShared)) return false;
    // After the last whole record: a torn tail from an earlier crash is
    // written over, never left between records.
    std::int64_t records = FileSizeRecords(h);
    std::int32_t done = 0;
    bool ok = records >= 0 && SeekRetry(h, records) && BlockWriteRetry(h, &rec, 1, done) && done == 1;
    // CloseFile may change LastIoError, so the code from the write is put back. When the write
    // went well and the close failed, the close's own code stays for the caller.
    std::uint32_t err = LastIoError;
    if (!CloseFile(h) && ok) return false;
    LastIoError = err;
    return ok;
}

// The fallback is made once, on first use, and then kept, so later messages take their serials
// from the same object.
TMSGID& Serials() {
    if (MsgId) return *MsgId;
    static TMSGID fallback(999);
    return fallback;
}

}  // namespace

std::int32_t NewMessageBaseIndex() { return FreeIndex<RecMessageBase>(OpenMBasesDat); }

std::int32_t NewFileBaseIndex() { return FreeIndex<RecFileBase>(OpenFBasesDat); }

bool AppendMessageBase(RecMessageBase& base) { return AppendRecord(MBasesDatPath(), base); }

bool AppendFileBase(RecFileBase& base) { return AppendRecord(FBasesDatPath(), base); }

// The result less 1 is a valid index into Config.NetAddress: 30 gives index 29, while 0 or 31 is
// logged and gives index 0.
std::uint8_t OwnAddressNumber(const RecMessageBase& base) {
    if (base.NetAddress >= 1 && base.NetAddress <= kNetAddressCount) return base.NetAddress;
    WriteLog(1, '!', "  Base " + base.Name.Str() + ": own address number " + std::to_string(base.NetAddress) +
                         " is not 1 to 30, using 1");
    return 1;
}

bool PostMessageToBase(const RecMessageBase& base, const std::string& from, const std::string& to,
                       const std::string& subject, const RecNetAddress& dest, const std::vector<std::string>& lines) {
    std::unique_ptr<TJamBase> jam;
    if (OpenMessageBase(jam, base, TempDir) != 0 || !jam) return false;

    jam->StartNewMessage();
    jam->SetLocal(true);
    const bool networked = base.NetType != kNetTypeLocal;
    RecNetAddress orig{};
    if (base.NetType == kNetTypeLocal) {
        jam->SetMailType(JamMailType::Local);
    } else if (base.NetType == kNetTypeNetmail) {
        jam->SetMailType(JamMailType::Net);
        jam->SetDirect(Config.NetDirect != 0);
        jam->SetCrash(Config.NetCrash != 0);
        jam->SetHold(Config.NetHold != 0);
        jam->SetKillSent(Config.NetKillSent != 0);
        jam->SetDestAddress(dest);
    } else {
        jam->SetMailType(JamMailType::Echo);
    }
    if (networked) {
        orig = Config.NetAddress[OwnAddressNumber(base) - 1];
        jam->SetOrigAddress(orig);
        CreateNewMailFlag(base);  // a flag that cannot be made only delays the export
    }
    jam->SetPrivate((base.Flags & kMBasePrivateOnly) != 0);
    jam->SetDate(NowDateTime());
    jam->SetFrom(from);
    jam->SetTo(to);
    jam->SetSubject(subject);

    const std::string origText = AddrToStr(orig, true);
    // A base with QwkNetwork set gets neither of these two kludges, but still the tear and origin
    // lines below.
    if (networked && base.QwkNetwork == 0) {
        jam->AddControlLine("\x01MSGID: " + origText + " " + Serials().NextSerial());
        jam->AddControlLine("\x01TZUTC: " + TimeZoneText(false));
    }
    const std::size_t count = std::min(lines.size(), kPostMaxLines);
    // The limits apply to the caller's lines; the tear and origin lines are added on top of them.
    for (std::size_t i = 0; i < count; ++i) {
        std::string line = lines[i].substr(0, kPostMaxLineLength);
        if (!line.empty() && line[0] == '\x01')
            jam->AddControlLine(line);
        else
            jam->AddTextLine(line);
    }
    if (networked) {
        jam->AddTextLine(kTearLine);
        jam->AddTextLine(" * Origin: " + base.Origin.Str() + " (" + origText + ")");
    }
    std::uint16_t rc = jam->WriteMessage(-1);
    jam->Close();
    // Set after Close, so that LastIoError holds the result of the write on return.
    LastIoError = rc;
    return rc == 0;
}

bool IsUsableAreaTag(std::string_view tag) {
    // Refusing a leading dot also keeps out "." and "..", which name directories; a dot further
    // in, as in "a.b", is accepted.
    if (tag.empty() || tag.front() == '.') return false;
    for (char ch : tag) {
        // Unsigned, since a plain char above 127 may be negative and would then fail the c <= 32
        // test; such letters are accepted.
        const auto c = static_cast<unsigned char>(ch);
        if (c <= 32 || c == 127 || c == '/' || c == '\\' || c == ':') return false;
    }
    return true;
}
