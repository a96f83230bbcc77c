/*
 * Reads the toss settings from the ini file and fills a file base record for an area that a TIC
 * names. ReadTossSettings takes the general keys first and lays the node's keys over them;
 * BuildTicAreaBase uses the DirPrefix of such settings and reads the remaining base defaults from
 * the same section itself. Both take a node prefix of the kind TossNodePrefix makes, and an empty
 * prefix means general keys only.
 */
#include "bbs/tic/settings.h"

#include "bbs/fido/fido.h"
#include "lib/files/files.h"
#include "lib/platform/fs.h"
#include "lib/text/strings.h"

namespace {

constexpr std::size_t kDirPrefixMax = 120;
constexpr std::size_t kUploaderMax = 30;

std::string Cut(std::string text, std::size_t n) {
    if (text.size() > n) text.resize(n);
    return text;
}

// The general key, replaced by the node's form of it when that is present.
std::string KeyOrNodeKey(TIniReader& ini, const std::string& prefix, const char* key, const char* nodeKey,
                         const char* def) {
    // The general value becomes the default of the second read, so a missing node key leaves it in
    // force.
    std::string value = ini.ReadString(kFileTossSection, key, def);
    if (!prefix.empty()) value = ini.ReadString(kFileTossSection, prefix + nodeKey, value);
    return value;
}

}  // namespace

TTossSettings ReadTossSettings(TIniReader& ini, const std::string& prefix) {
    const char* s = kFileTossSection;
    TTossSettings t;
    t.BadDir = FixSlashes(ini.ReadString(s, "bad_dir", ""));
    t.UnsecureDir = ini.ReadBoolean(s, "unsecure_dir", false);
    t.CheckSize = ini.ReadBoolean(s, "check_size", true);
    t.CheckCrc = ini.ReadBoolean(s, "check_crc", true);
    t.AllowUnsecure = ini.ReadBoolean(s, "allow_unsecure", false);
    t.AllowReplace = ini.ReadBoolean(s, "allow_replace", false);
    t.DirPrefix = Cut(FixSlashes(ini.ReadString(s, "dir_prefix", "")), kDirPrefixMax);
    t.AutoCreate = ini.ReadBoolean(s, "auto_create", true);
    t.Uploader = Cut(ini.ReadString(s, "uploader", "Tavrin"), kUploaderMax);
    t.NoDesc = ini.ReadString(s, "no_desc", "None");
    if (!prefix.empty()) {
        t.AllowReplace = ini.ReadBoolean(s, prefix + "allow_replace", t.AllowReplace);
        const std::string nodeBad = FixSlashes(ini.ReadString(s, prefix + "bad_dir", ""));
        if (!nodeBad.empty() && IsDirectory(nodeBad)) t.BadDir = nodeBad;
    }
    // Done last, for whichever source won; an empty BadDir must stay empty, since that means
    // delete.
    if (!t.BadDir.empty()) t.BadDir = AddPathDelim(t.BadDir);
    return t;
}

std::string TossNodePrefix(const RecNetAddress& addr) { return AddrToStr(addr, true) + "_"; }

TicAreaRefusal BuildTicAreaBase(TIniReader& ini, const std::string& prefix, const TTossSettings& settings,
                                const TicInfo& tic, std::uint8_t ownNumber, RecFileBase& base) {
    base = RecFileBase{};
    const std::string& tag = tic.Area;
    const std::string name = tic.AreaDesc.empty() ? tag : tic.AreaDesc;
    // With DirPrefix "/files/tic_" and tag "GAMES" this is "tic_GAMES", and the path below is
    // "/files/tic_GAMES/". A slash in the tag becomes '_' next, so "A/B" cannot add a directory
    // level.
    std::string fileName = Cut(ExtractName(settings.DirPrefix) + tag, 40);
    for (char& c : fileName)
        if (c == '/' || c == '\\') c = '_';
    // One plain name, so that the lists and the directory stay where the
    // prefix puts them; a cut directory would name another one.
    if (!IsSafeOutsideName(fileName)) return TicAreaRefusal::Name;
    const std::string path = ExtractDir(settings.DirPrefix) + fileName + "/";
    // Both refusals come before any field is set, so a refused base is still blank.
    if (path.size() > base.Path.Capacity()) return TicAreaRefusal::Path;

    base.Name.SetClean(name);
    // "New Files" is offered as "New_Files" here, while Name keeps its blank.
    base.FtpName.SetClean(ReplaceAll(name, " ", "_"));
    base.FileName.SetClean(fileName);
    base.Path.SetClean(path);
    base.EchoTag.SetClean(tag);
    base.NetAddress = ownNumber;
    base.NewScan = static_cast<std::uint8_t>(StrToNum(ini.ReadString(kFileTossSection, "new_scan", "1")));
    base.DispFile.SetClean(ini.ReadString(kFileTossSection, "dispfile", ""));
    base.Template.SetClean(ini.ReadString(kFileTossSection, "template", "ansiflst"));
    std::int32_t flags = 0;
    // Only the exact text "1" sets a flag; "yes" or "true" leaves it clear.
    if (ini.ReadString(kFileTossSection, "free_files", "0") == "1") flags |= kFBaseFree;
    if (ini.ReadString(kFileTossSection, "show_uploader", "1") == "1") flags |= kFBaseShowUploader;
    base.Flags = flags;
    base.AcsList.SetClean(KeyOrNodeKey(ini, prefix, "acs_list", "acs_list", ""));
    base.AcsFtp.SetClean(KeyOrNodeKey(ini, prefix, "acs_ftp", "acs_ftp", ""));
    base.AcsDownload.SetClean(KeyOrNodeKey(ini, prefix, "acs_download", "acs_download", ""));
    base.AcsUpload.SetClean(KeyOrNodeKey(ini, prefix, "acs_upload", "acs_upload", ""));
    base.AcsHatch.SetClean(KeyOrNodeKey(ini, prefix, "acs_hatch", "acs_comment", ""));
    // Of the access strings only this one has a default that is not empty, so it is filled even
    // when the ini has no such key.
    base.AcsSysop.SetClean(KeyOrNodeKey(ini, prefix, "acs_sysop", "acs_sysop", "s255"));
    return TicAreaRefusal::None;
}
