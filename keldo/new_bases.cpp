/*
 * Reads a base data file once into two sets, upper-cased names and used index numbers, then keeps
 * both in step with the records it appends. Load has to succeed first; after that HasFileName
 * answers from the names, and Append takes its number from FreeIndex. Overloads on the record type
 * let one template serve message and file bases. The remaining functions fill a message base
 * record from an INI section and the configuration.
 */
#include "keldo/new_bases.h"

#include <memory>

#include "bbs/access/access.h"
#include "bbs/data/config.h"
#include "bbs/fido/fido.h"
#include "keldo/program.h"
#include "keldo/status.h"
#include "keldo/support.h"
#include "lib/files/filebuffer.h"
#include "lib/text/strings.h"

namespace {

// The unnamed pointer is never read: its type alone picks the overload, so callers pass a null
// pointer cast to the record type.
bool OpenBases(std::unique_ptr<TFileBuffer>& f, const RecMessageBase*) {
    return OpenMBasesDat(f, FileOpenMode::OpenExisting);
}
bool OpenBases(std::unique_ptr<TFileBuffer>& f, const RecFileBase*) {
    return OpenFBasesDat(f, FileOpenMode::OpenExisting);
}
const char* DataFileName(const RecMessageBase*) { return "mbases.dat"; }
const char* DataFileName(const RecFileBase*) { return "fbases.dat"; }
bool AppendBase(RecMessageBase& rec) { return AppendMessageBase(rec); }
bool AppendBase(RecFileBase& rec) { return AppendFileBase(rec); }

constexpr std::int32_t kMaxIndex = 0xFFFF;

}  // namespace

template <typename Rec>
bool TBaseCatalog<Rec>::Load() {
    Names.clear();
    Used.clear();
    Records = 0;
    std::unique_ptr<TFileBuffer> f;
    if (!OpenBases(f, static_cast<const Rec*>(nullptr))) return false;
    const std::int32_t count = f->GetRecordCount();
    Rec rec{};
    bool ok = true;
    for (std::int32_t i = 0; ok && i < count; ++i) {
        ok = f->ReadRecord(&rec);
        if (!ok) break;
        Names.insert(UpperStr(rec.FileName.View()));
        Used.insert(rec.Index);
    }
    f->Close();
    // A failed read discards the names and numbers gathered so far, and Records is still 0, so a
    // partial list cannot pass for the whole file.
    if (!ok) {
        Names.clear();
        Used.clear();
        return false;
    }
    Records = count;
    return true;
}

template <typename Rec>
bool TBaseCatalog<Rec>::HasFileName(std::string_view fileName) const {
    return Names.count(UpperStr(fileName)) != 0;
}

template <typename Rec>
std::int32_t TBaseCatalog<Rec>::FreeIndex() const {
    std::int32_t candidate = Records;
    // The set is ordered, so the walk stops at the first gap. With 3 records and numbers 0, 3 and
    // 4 in use, it starts at 3, passes 3 and 4 and gives 5; the unused 1 and 2 lie below the count
    // and are not handed out.
    for (auto it = Used.lower_bound(candidate); it != Used.end() && *it == candidate; ++it) ++candidate;
    return candidate <= kMaxIndex ? candidate : -1;
}

template <typename Rec>
bool TBaseCatalog<Rec>::Append(Rec& rec, std::string_view area) {
    const std::int32_t index = FreeIndex();
    if (index >= 0) rec.Index = static_cast<std::uint16_t>(index);
    // Without a free number the test ends before AppendBase, so nothing is written.
    if (index < 0 || !AppendBase(rec)) {
        WriteLog(1, '!', "  Cannot add base " + std::string(area) + " to " + DataFileName(static_cast<const Rec*>(nullptr)));
        Failed = true;
        return false;
    }
    // Updated only after a successful append, so a later area with the same file name is found and
    // the next free number moves on without rereading the file.
    ++Added;
    Names.insert(UpperStr(rec.FileName.View()));
    Used.insert(index);
    ++Records;
    StopTestUnitDone();
    return true;
}

// The member bodies are visible only in this source file, so each record type used elsewhere needs
// its instantiation here.
template class TBaseCatalog<RecMessageBase>;
template class TBaseCatalog<RecFileBase>;

std::uint8_t OwnAddressByText(std::string_view text) {
    // Numbers count from 1 while the array counts from 0.
    for (int n = 1; n <= kNetAddressCount; ++n)
        if (AddrToStr(Config.NetAddress[n - 1], true) == text) return static_cast<std::uint8_t>(n);
    return 1;
}

bool IniSwitchIsOne(std::string_view section, std::string_view key, std::string_view def) {
    // Without an Ini the switch is off even when def is "1", whereas the text and number lookups
    // below fall back to their defaults.
    return Ini && Ini->ReadString(section, key, def) == "1";
}

RecMessageBase MessageBaseFromIni(std::string_view section) {
    // FileName is not filled in here; the caller sets it before Append, which catalogs the record
    // under that name.
    RecMessageBase b{};
    auto text = [&](std::string_view key, std::string_view def) {
        return Ini ? Ini->ReadString(section, key, def) : std::string(def);
    };
    auto number = [&](std::string_view key, std::int32_t def) { return Ini ? Ini->ReadInteger(section, key, def) : def; };
    b.AcsList.SetClean(text("acs_list", ""));
    b.AcsRead.SetClean(text("acs_read", ""));
    b.AcsPost.SetClean(text("acs_post", ""));
    b.AcsSysop.SetClean(text("acs_sysop", "s255"));
    b.Header.SetClean(text("header", "msghead"));
    b.ReadTemplate.SetClean(text("read_template", "ansimrd"));
    b.IndexTemplate.SetClean(text("index_template", "ansimlst"));
    b.MaxMsgs = number("max_msgs", 500);
    b.MaxMsgsAge = static_cast<std::uint16_t>(number("max_msgs_age", 365));
    b.NewScan = static_cast<std::uint8_t>(number("new_scan", 1));
    b.QwkScan = static_cast<std::uint8_t>(number("qwk_scan", 1));
    for (int i = 0; i < 5; ++i) b.Colors[i] = Config.BaseColors[i];
    b.NetAddress = OwnAddressByText(text("netaddress", ""));
    if (IniSwitchIsOne(section, "use_autosig", "1")) b.Flags |= kMBaseAutoSig;
    if (IniSwitchIsOne(section, "use_realname", "0")) b.Flags |= kMBaseRealNames;
    if (IniSwitchIsOne(section, "use_ansi", "1")) b.Flags |= kMBaseAnsi;
    if (IniSwitchIsOne(section, "private_base", "0")) b.Flags |= kMBasePrivateOnly;
    return b;
}
