/*
 * Writes the data files of a BBS in the layouts of earlier versions, at fixed byte offsets.
 * VersionRank turns the version into a number, and the record builders compare it with the ranks
 * below to choose record size and offsets. Write makes the directories and the configuration,
 * joins the records into files, and ends with the scan, last-read and file list files of the
 * bases. Where a record takes Raw bytes from the test, they go in last and win over the fields.
 */
#include "tests/support/oldtree.h"

#include <filesystem>
#include <system_error>

#include "tests/support/tempdir.h"

namespace testsupport {

namespace {

// Ranks at which a layout changed: the first version storing the new form.
constexpr int kRankGroups67 = 1;       // 1.12 A3
// From this rank on Write adds a .dfx beside each .dir.
constexpr int kRankFileIndexes = 1;    // 1.12 A3
// From this rank on a scan record starts with the user's index; before, it holds none.
constexpr int kRankScanByIndex = 3;    // 1.12 A37
// Event and server records change their layout at this rank too.
constexpr int kRankCurrentRecords = 4; // 1.12 A39: users, bases
// The password is then stored upper-cased and its second copy at 1412 is gone.
constexpr int kRankPasswordField = 5;  // 1.12 A40
constexpr int kRankThemes576 = 2;      // 1.12 A19

bool MakeDir(const std::string& dir) {
    if (dir.empty()) return true;
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    return !ec && std::filesystem::is_directory(dir, ec);
}

std::string Upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

// CRC-64 (reflected $95AC9329AC4BC9B5, all ones in, no final xor) of the
// upper-cased name, as a .dfx stores it.
std::uint64_t NameCrc64(const std::string& name) {
    // The loop takes the name as unsigned bytes: a signed one from 128 up would spread ones over
    // the upper bits of the CRC.
    std::uint64_t crc = ~0ull;
    for (unsigned char c : Upper(name)) {
        crc ^= c;
        for (int k = 0; k < 8; ++k) crc = (crc & 1) ? (crc >> 1) ^ 0x95AC9329AC4BC9B5ull : crc >> 1;
    }
    return crc;
}

// Low byte first: Le(0x1234, 2) gives 0x34, 0x12. Bits above the given width are dropped.
std::string Le(std::uint64_t v, int bytes) {
    std::string s;
    for (int i = 0; i < bytes; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
    return s;
}

}  // namespace

// The rank is the position in kOldVersions, which must run from oldest to newest for the
// comparisons with the kRank values to hold. The current version comes one past the last entry,
// and an unknown one gives -1, on which Write refuses.
int VersionRank(const std::string& version) {
    int rank = 0;
    for (const char* v : kOldVersions) {
        if (version == v) return rank;
        ++rank;
    }
    return version == kCurrentVersion ? rank : -1;
}

// Stores a length byte at offset and the text behind it, so a capacity of 8 takes 9 bytes. Longer
// text is cut, and bytes behind a shorter text keep what they held. The capacity must not exceed
// 255, the most the length byte can say.
RawRecord& RawRecord::Str(std::size_t offset, std::size_t capacity, const std::string& text) {
    std::size_t n = text.size() < capacity ? text.size() : capacity;
    Bytes[offset] = static_cast<char>(n);
    for (std::size_t i = 0; i < n; ++i) Bytes[offset + 1 + i] = text[i];
    return *this;
}

RawRecord& RawRecord::U8(std::size_t offset, std::uint8_t v) { return Raw(offset, Le(v, 1)); }
RawRecord& RawRecord::U16(std::size_t offset, std::uint16_t v) { return Raw(offset, Le(v, 2)); }
RawRecord& RawRecord::U32(std::size_t offset, std::uint32_t v) { return Raw(offset, Le(v, 4)); }

// As many bytes leave as come in, so the record keeps its length as long as they end inside it.
// Past the end the record would grow, and an offset beyond it makes replace throw.
RawRecord& RawRecord::Raw(std::size_t offset, const std::string& bytes) {
    Bytes.replace(offset, bytes.size(), bytes);
    return *this;
}

// Goes by rising offset, so where two entries overlap the one with the higher offset wins.
RawRecord& RawRecord::Raw(const std::map<std::size_t, std::string>& bytes) {
    for (const auto& [offset, b] : bytes) Raw(offset, b);
    return *this;
}

OldTree::OldTree(const std::string& root, const std::string& version) : Root(root), Version(version) {
    if (!Root.empty() && Root.back() != '/') Root += '/';
    SystemPath = Root;
    DataPath = Root + "data/";
    LogsPath = Root + "logs/";
    MsgsPath = Root + "msgs/";
}

OldUser& OldTree::AddUser(std::int32_t index, const std::string& handle, const std::string& password) {
    OldUser u;
    u.Index = index;
    u.Handle = handle;
    u.RealName = handle;
    u.Password = password;
    Users.push_back(u);
    return Users.back();
}

OldMessageBase& OldTree::AddMessageBase(std::uint16_t index, const std::string& fileName) {
    OldMessageBase b;
    b.Index = index;
    b.Name = fileName;
    b.FileName = fileName;
    // Taken now: a later change of MsgsPath does not move this base.
    b.Path = MsgsPath;
    MessageBases.push_back(b);
    return MessageBases.back();
}

OldFileBase& OldTree::AddFileBase(std::uint16_t index, const std::string& fileName) {
    OldFileBase b;
    b.Index = index;
    b.Name = fileName;
    b.FileName = fileName;
    b.Path = Root + "files/" + fileName + "/";
    FileBases.push_back(b);
    return FileBases.back();
}

// Both layouts take 1536 bytes and agree on the first 8; from there on the rank decides the
// offsets.
std::string OldTree::UserRecord(const OldUser& u) const {
    RawRecord r(1536);
    r.U32(0, static_cast<std::uint32_t>(u.Index)).U32(4, static_cast<std::uint32_t>(u.Flags));
    if (Rank() < kRankCurrentRecords) {
        r.Str(8, 30, u.Handle).Str(39, 30, u.RealName).Str(70, 15, u.Password);
        r.Str(923, 8, u.FirstDate).Str(933, 8, u.SecondDate);
        r.U32(1048, u.LastOnDos).U32(1052, static_cast<std::uint32_t>(u.Calls)).U16(1058, u.Downloads);
        r.U32(1070, static_cast<std::uint32_t>(u.Uploads)).U32(1078, static_cast<std::uint32_t>(u.Posts));
        r.U32(1149, static_cast<std::uint32_t>(u.QwkNetwork));
    } else {
        // The current layout; the password field type 0 holds the text as
        // typed until 1.12 A40, upper-cased afterwards.
        const bool moved = Rank() >= kRankPasswordField;
        const std::string text = moved ? Upper(u.Password) : u.Password;
        // No length byte here: the text takes up to 100 bytes from 9 to 108, right before the
        // handle's length byte at 109.
        r.Raw(9, text.substr(0, 100));
        r.Str(109, 30, u.Handle).Str(140, 30, u.RealName);
        r.U32(1239, u.LastOnDos).U32(1243, static_cast<std::uint32_t>(u.Calls)).U16(1249, u.Downloads);
        r.U32(1261, static_cast<std::uint32_t>(u.Uploads)).U32(1269, static_cast<std::uint32_t>(u.Posts));
        r.U32(1404, static_cast<std::uint32_t>(u.QwkNetwork));
        if (!moved) r.Str(1412, 15, u.Password);
    }
    return r.Raw(u.Raw).Bytes;
}

// The old record has 640 bytes with the index at 554, the later one 768 with the index in front.
std::string OldTree::MessageBaseRecord(const OldMessageBase& b) const {
    if (Rank() < kRankCurrentRecords) {
        RawRecord r(640);
        r.Str(0, 40, b.Name).Str(41, 13, b.QwkName).Str(55, 60, b.NewsName).Str(116, 40, b.FileName);
        r.Str(157, 80, b.Path).U8(239, b.NetType);
        r.Str(242, 30, b.AcsList).Str(273, 30, b.AcsRead).Str(304, 30, b.AcsPost);
        r.Str(335, 30, b.AcsNode).Str(366, 30, b.AcsSysop);
        r.U8(433, b.NetAddress).Str(434, 50, b.Origin).U8(485, b.NewScan).U8(486, b.QwkScan);
        r.U16(487, b.MaxMsgs).U16(489, b.MaxMsgsAge).U16(554, b.Index).U32(556, static_cast<std::uint32_t>(b.Flags));
        r.U32(560, b.CreatedDos).Str(564, 40, b.EchoTag).U32(605, static_cast<std::uint32_t>(b.QwkNetwork));
        r.U16(609, b.QwkConference);
        return r.Raw(b.Raw).Bytes;
    }
    RawRecord r(768);
    r.U16(0, b.Index).Str(2, 60, b.Name).Str(63, 13, b.QwkName).Str(77, 60, b.NewsName).Str(138, 40, b.FileName);
    r.Str(179, 80, b.Path).U8(260, b.NetType);
    r.Str(263, 30, b.AcsList).Str(294, 30, b.AcsRead).Str(325, 30, b.AcsPost);
    // Sysop comes before node here, the other way round than in the 640-byte record.
    r.Str(356, 30, b.AcsSysop).Str(387, 30, b.AcsNode);
    r.U8(454, b.NetAddress).Str(455, 50, b.Origin).U8(506, b.NewScan).U8(507, b.QwkScan);
    // MaxMsgs takes 4 bytes here, 508 to 511; the older record gives it 2.
    r.U32(508, b.MaxMsgs).U16(512, b.MaxMsgsAge).U32(577, static_cast<std::uint32_t>(b.Flags));
    r.U32(581, b.CreatedDos).Str(585, 40, b.EchoTag).U32(626, static_cast<std::uint32_t>(b.QwkNetwork));
    r.U16(630, b.QwkConference);
    return r.Raw(b.Raw).Bytes;
}

std::string OldTree::FileBaseRecord(const OldFileBase& b) const {
    if (Rank() < kRankCurrentRecords) {
        RawRecord r(495);
        r.U16(0, b.Index).Str(2, 40, b.Name).Str(43, 60, b.FtpName).Str(104, 40, b.FileName);
        r.Str(145, 20, b.DispFile).Str(166, 20, b.Template);
        // Six strings of 31 bytes each: the last starts at 187 + 31 * 5 = 342 and ends at 372,
        // right before Path.
        for (int i = 0; i < 6; ++i) r.Str(187 + 31 * static_cast<std::size_t>(i), 30, b.Acs[i]);
        r.Str(373, 80, b.Path).U8(454, b.NewScan).U32(455, static_cast<std::uint32_t>(b.Flags));
        r.U32(459, b.CreatedDos).U8(463, b.NetAddress).Str(464, 30, b.EchoTag);
        return r.Raw(b.Raw).Bytes;
    }
    RawRecord r(640);
    r.U16(0, b.Index).Str(2, 60, b.Name).Str(63, 60, b.FtpName).Str(124, 40, b.FileName);
    r.Str(165, 20, b.DispFile).Str(186, 20, b.Template);
    // These end at 392. The 31 bytes up to Path at 424 are not set here, but b.Raw can fill them.
    for (int i = 0; i < 6; ++i) r.Str(207 + 31 * static_cast<std::size_t>(i), 30, b.Acs[i]);
    r.Str(424, 80, b.Path).U8(505, b.NewScan).U32(506, static_cast<std::uint32_t>(b.Flags));
    r.U32(510, b.CreatedDos).U8(514, b.NetAddress).Str(515, 40, b.EchoTag);
    return r.Raw(b.Raw).Bytes;
}

// The 67-byte form puts the position, counted from 1 by Write, in front, which moves the rest by
// four: Value goes from 62 to 66.
std::string OldTree::GroupRecord(const OldGroup& g, std::int32_t position) const {
    if (Rank() < kRankGroups67) {
        RawRecord r(63);
        return r.Str(0, 30, g.Name).Str(31, 30, g.Text).U8(62, g.Value).Bytes;
    }
    RawRecord r(67);
    return r.U32(0, static_cast<std::uint32_t>(position)).Str(4, 30, g.Name).Str(35, 30, g.Text).U8(66, g.Value).Bytes;
}

std::string OldTree::EventRecord(const OldEvent& e, std::int32_t position) const {
    if (Rank() < kRankCurrentRecords) {
        RawRecord r(412);
        return r.U8(0, e.Kind).Str(1, 40, e.Name).Str(52, 160, e.FirstText).Str(213, 160, e.SecondText).Raw(e.Raw).Bytes;
    }
    // The position in front moves Kind by four bytes but the strings by five: Name goes from 1 to
    // 6.
    RawRecord r(640);
    r.U32(0, static_cast<std::uint32_t>(position)).U8(4, e.Kind).Str(6, 40, e.Name);
    r.Str(57, 160, e.FirstText).Str(218, 160, e.SecondText).Str(379, 160, e.SecondText);
    return r.Raw(e.Raw).Bytes;
}

std::string OldTree::ServerRecord(const OldServer& s) const {
    if (Rank() < kRankCurrentRecords) {
        RawRecord r(128);
        return r.U8(0, s.Kind).Str(1, 19, s.Name).Str(21, 39, s.Host).Str(66, 6, s.Short).Raw(s.Raw).Bytes;
    }
    RawRecord r(384);
    // Kind, Name and Host stay where they were; Short may hold 8 characters instead of 6, and a
    // webroot path below SystemPath is new at 96.
    r.U8(0, s.Kind).Str(1, 19, s.Name).Str(21, 39, s.Host).Str(66, 8, s.Short).Str(96, 80, SystemPath + "webroot/");
    return r.Raw(s.Raw).Bytes;
}

std::string OldTree::ThemeRecord(const OldTheme& t) const {
    const bool old = Rank() < kRankThemes576;
    RawRecord r(old ? 768 : 576);
    r.U32(0, t.Flags).Str(4, 20, t.FileName).Str(25, 40, t.Description);
    r.Str(66, 80, t.TextDir).Str(147, 80, t.MenuDir).Str(228, 80, t.ScriptDir).Str(309, 80, t.FourthDir);
    r.U8(393, t.TextColor).U8(394, t.FillColor).U8(395, t.FillChar).U8(396, t.PassChar);
    // The characters behind 397 moved up by four bytes with the record.
    const std::size_t chars = old ? 398 : 402;
    r.U8(chars, t.FileTagChar).U8(chars + 3, t.NewMsgChar).U8(chars + 4, t.NewVoteChar);
    r.Raw(old ? 559 : 472, std::string(reinterpret_cast<const char*>(t.Colors), 10));
    return r.Raw(t.Raw).Bytes;
}

bool OldTree::WriteConfig() const {
    // The record is built at its full 5282 bytes, changed by ConfigRaw and then cut to ConfigSize,
    // so the offsets in ConfigRaw do not depend on the size written. A ConfigSize above 5282 still
    // gives 5282 bytes.
    RawRecord r(5282);
    r.Str(0, 8, Version).Str(17, 80, SystemPath).Str(98, 80, DataPath).Str(179, 80, LogsPath).Str(260, 80, MsgsPath);
    r.Raw(ConfigRaw);
    return WriteFileBytes(Root + "tavrin.dat", r.Bytes.substr(0, ConfigSize));
}

bool OldTree::Write() const {
    if (Rank() < 0) return false;
    for (const std::string& dir : {SystemPath, DataPath, LogsPath, MsgsPath})
        if (!MakeDir(dir)) return false;
    if (!WriteConfig()) return false;
    // Skip holds for the files written through this lambda; the ones further down are written
    // regardless.
    auto write = [&](const std::string& name, const std::string& bytes) {
        return Skip.count(name) != 0 || WriteFileBytes(DataPath + name, bytes);
    };
    std::string users, mbases, fbases, groupsG, groupsF;
    for (const OldUser& u : Users) users += UserRecord(u);
    for (const OldMessageBase& b : MessageBases) mbases += MessageBaseRecord(b);
    for (const OldFileBase& b : FileBases) fbases += FileBaseRecord(b);
    for (std::size_t i = 0; i < GroupsG.size(); ++i) groupsG += GroupRecord(GroupsG[i], static_cast<std::int32_t>(i + 1));
    for (std::size_t i = 0; i < GroupsF.size(); ++i) groupsF += GroupRecord(GroupsF[i], static_cast<std::int32_t>(i + 1));
    std::string events, servers, themes;
    for (std::size_t i = 0; i < Events.size(); ++i) events += EventRecord(Events[i], static_cast<std::int32_t>(i + 1));
    for (const OldServer& sv : Servers) servers += ServerRecord(sv);
    for (const OldTheme& t : Themes) themes += ThemeRecord(t);
    if (!write("users.dat", users) || !write("mbases.dat", mbases) || !write("fbases.dat", fbases) ||
        !write("groups_g.dat", groupsG) || !write("groups_f.dat", groupsF) || !write("event.dat", events) ||
        !write("servers.dat", servers) || !write("theme.dat", themes))
        return false;
    // Dirs come first so that Files can go into them. An entry of Files naming a data file written
    // above replaces it.
    for (const std::string& d : Dirs)
        if (!MakeDir(Root + d)) return false;
    for (const auto& [path, bytes] : Files)
        if (!WriteFileBytes(Root + path, bytes)) return false;

    // A name without a message base falls back to MsgsPath, so scan and last-read files can be
    // written for a base that mbases.dat does not list.
    auto messageBaseDir = [&](const std::string& fileName) {
        for (const OldMessageBase& b : MessageBases)
            if (b.FileName == fileName) return b.Path;
        return MsgsPath;
    };
    for (const OldMessageBase& b : MessageBases)
        if (!MakeDir(b.Path)) return false;
    for (const OldFileBase& b : FileBases)
        if (!MakeDir(b.Path)) return false;

    for (const auto& [fileName, records] : LastReads) {
        std::string bytes;
        for (const OldLastRead& l : records)
            bytes += Le(l.UserCrc, 4) + Le(l.UserId, 4) + Le(l.LastRead, 4) + Le(l.HighRead, 4);
        if (!WriteFileBytes(messageBaseDir(fileName) + fileName + ".jlr", bytes)) return false;
    }
    // The index adds 4 bytes: a message scan record has 6 instead of 2, a file scan record 9
    // instead of 5. Without it nothing in the record names the user.
    const bool byIndex = Rank() >= kRankScanByIndex;
    for (const auto& [fileName, records] : MsgScans) {
        std::string bytes;
        for (const OldMsgScan& s : records)
            bytes += (byIndex ? Le(static_cast<std::uint32_t>(s.UserIndex), 4) : "") + Le(s.NewScan, 1) + Le(s.QwkScan, 1);
        if (!WriteFileBytes(messageBaseDir(fileName) + fileName + ".scn", bytes)) return false;
    }
    for (const auto& [fileName, records] : FileScans) {
        std::string bytes;
        for (const OldFileScan& s : records)
            bytes += (byIndex ? Le(static_cast<std::uint32_t>(s.UserIndex), 4) : "") + Le(s.NewScan, 1) + Le(s.LastNew, 4);
        if (!WriteFileBytes(DataPath + fileName + ".scn", bytes)) return false;
    }
    for (const auto& [fileName, names] : FileLists) {
        std::string dir, dfx;
        // Both files keep the order of the names: name 2, counted from 0, starts at 242 in the
        // .dir (121 bytes each) and its CRC at 16 in the .dfx (8 bytes each).
        for (const std::string& n : names) {
            RawRecord e(121);
            dir += e.Str(0, 70, n).Bytes;
            dfx += Le(NameCrc64(n), 8);
        }
        if (!WriteFileBytes(DataPath + fileName + ".dir", dir)) return false;
        // The indexes exist from the version that built them on.
        if (Rank() >= kRankFileIndexes && !WriteFileBytes(DataPath + fileName + ".dfx", dfx)) return false;
    }
    return true;
}

}  // namespace testsupport
