// A message base for an echo tag that no base has (auto_create).
#include <string>

#include "bbs/access/access.h"
#include "bbs/data/config.h"
#include "bbs/fido/fido.h"
#include "keldo/import_echomail/import_state.h"
#include "keldo/new_bases.h"
#include "keldo/program.h"
#include "keldo/status.h"
#include "keldo/support.h"
#include "lib/files/files.h"
#include "lib/ini/inireader.h"
#include "lib/platform/fs.h"
#include "lib/text/strings.h"

namespace {

constexpr const char* kSection = "ImportEchoMail";

// Printable, without blanks: a tag that can name a base.
bool IsTagText(const std::string& tag) {
    if (tag.empty()) return false;
    for (char ch : tag) {
        const auto c = static_cast<unsigned char>(ch);
        if (c <= 32 || c == 127 || c == 255) return false;
    }
    return true;
}

}  // namespace

// The checks come before anything is written, and each one that fails logs its reason and returns
// false. made is filled only on success; Bases and ByTag are not touched here, so made is how the
// new base is handed back.
bool TImportRun::CreateArea(const std::string& tag, const RecNetAddress& origin, const RecEchoNode* node,
                            std::uint8_t ownNumber, RecMessageBase& made) {
    if (!node) {
        WriteLog(2, '!', "    Skip create area " + tag + "; " + AddrToStr(origin, true) + " is no known node");
        return false;
    }
    if (!IsTagText(tag) || tag.size() > 40) {
        WriteLog(2, '!', "    Skip create area; unusable tag: " + tag);
        return false;
    }
    // The tag becomes a file name, so separators must go: "NET/Chat" gives "NET_Chat", and
    // "net_chat" with lowercase_filename on. The names and EchoTag below are set from the tag
    // itself.
    std::string fileName = tag;
    for (char& c : fileName)
        if (c == '/' || c == '\\') c = '_';
    if (IniSwitchIsOne(kSection, "lowercase_filename", "1")) fileName = LowerStr(fileName);
    std::string joined;
    if (!IsUsableAreaTag(fileName) || !CheckedJoin(Config.MsgsPath.Str(), fileName + ".jhr", joined)) {
        WriteLog(2, '!', "    Skip create area; unusable file name: " + fileName);
        return false;
    }
    // CatalogRead is set before the load, so a failed load is not tried again: Catalog stays null
    // and later tags of the run are refused below.
    if (!CatalogRead) {
        CatalogRead = true;
        Catalog = std::make_unique<TMessageBaseCatalog>();
        if (!Catalog->Load()) Catalog.reset();
    }
    if (!Catalog) {
        WriteLog(1, '!', "    Skip create area " + tag + "; cannot read mbases.dat");
        return false;
    }
    // Found regardless of letter case, like every existing file.
    if (IsFile(joined) || Catalog->HasFileName(fileName)) {
        WriteLog(2, '!', "    Skip create area; datafiles exist: " + tag);
        return false;
    }

    RecMessageBase b = MessageBaseFromIni(kSection);
    b.Name.SetClean(tag);
    b.QwkName.SetClean(tag);
    b.NewsName.SetClean(tag);
    b.FileName.SetClean(fileName);
    b.EchoTag.SetClean(tag);
    b.Path.SetClean(Config.MsgsPath.Str());
    b.NetType = kNetTypeEchomail;
    // ownNumber counts from 1 and indexes NetAddress as ownNumber - 1 below, so it must not be 0.
    b.NetAddress = ownNumber;
    // Access and real names per own address: "2:250/1_acs_read" over "acs_read".
    const std::string prefix = AddrToStr(Config.NetAddress[ownNumber - 1], true) + "_";
    // The plain key's value, or def when that is missing too, is the default for the address key.
    // Without Ini the result is def.
    auto perAddress = [&](const char* key, const char* def) {
        const std::string plain = Ini ? Ini->ReadString(kSection, key, def) : std::string(def);
        return Ini ? Ini->ReadString(kSection, prefix + key, plain) : plain;
    };
    b.AcsList.SetClean(perAddress("acs_list", ""));
    b.AcsRead.SetClean(perAddress("acs_read", ""));
    b.AcsPost.SetClean(perAddress("acs_post", ""));
    b.AcsSysop.SetClean(perAddress("acs_sysop", "s255"));
    // Cleared first because the bit may already be set in b; after that only the text "1" sets it.
    b.Flags &= ~kMBaseRealNames;
    if (perAddress("use_realname", "0") == "1") b.Flags |= kMBaseRealNames;

    // The link is added only after the append worked, so a failure leaves no link to a base that
    // was not stored.
    if (!Catalog->Append(b, tag)) return false;
    AddNodeLink(b, node->Index);
    WriteLog(2, '+', "    Created area " + tag);
    made = b;
    return true;
}
