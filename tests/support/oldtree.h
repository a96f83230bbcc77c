#pragma once
// A BBS data tree of an older data version, written from field values: the
// configuration record with the stored version, users.dat, mbases.dat,
// fbases.dat, the group files, and the bases' side files (JAM lastread,
// scan files, file lists), each in the layout that the version stored.
//
// The older layouts are encoded here byte by byte from their offsets, on
// their own, so that a test of a conversion compares two independent
// readings of the same layout.
#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace testsupport {

// The data versions of the ladder, oldest first, and the current one.
inline constexpr const char* kOldVersions[] = {"1.10 A11", "1.12 A3",  "1.12 A19", "1.12 A37",
                                               "1.12 A39", "1.12 A40", "1.12 A43"};
inline constexpr const char* kCurrentVersion = "1.12 A44";
// Position of a version in the ladder (kCurrentVersion is the last); -1
// for any other text.
int VersionRank(const std::string& version);

// The bytes of one stored record, set field by field at their offsets.
class RawRecord {
public:
    explicit RawRecord(std::size_t size) : Bytes(size, '\0') {}
    // A length byte, then the characters (cut to the capacity).
    RawRecord& Str(std::size_t offset, std::size_t capacity, const std::string& text);
    RawRecord& U8(std::size_t offset, std::uint8_t v);
    RawRecord& U16(std::size_t offset, std::uint16_t v);
    RawRecord& U32(std::size_t offset, std::uint32_t v);
    RawRecord& Raw(std::size_t offset, const std::string& bytes);
    // Every entry of a map of offsets to bytes.
    RawRecord& Raw(const std::map<std::size_t, std::string>& bytes);
    std::string Bytes;
};

// Extra bytes of a record at offsets of the layout the version writes.
using RawBytes = std::map<std::size_t, std::string>;

struct OldUser {
    std::int32_t Index = 0;
    std::int32_t Flags = 0;
    std::string Handle, RealName, Password;
    // "MM/DD/YY" texts of the older layout (two date fields).
    std::string FirstDate, SecondDate;
    std::uint32_t LastOnDos = 0;       // DosDateTime; a UnixTime from 1.12 A39 on
    std::int32_t Calls = 0, Uploads = 0, Posts = 0;
    std::uint16_t Downloads = 0;
    std::int32_t QwkNetwork = 0;
    RawBytes Raw;
};

struct OldMessageBase {
    std::uint16_t Index = 0;
    std::string Name, QwkName, NewsName, FileName, Path, EchoTag, Origin;
    std::string AcsList, AcsRead, AcsPost, AcsSysop, AcsNode;
    std::uint8_t NetType = 0, NewScan = 1, QwkScan = 1, NetAddress = 1;
    std::uint16_t MaxMsgs = 0, MaxMsgsAge = 0, QwkConference = 0;
    std::int32_t Flags = 0, QwkNetwork = 0;
    std::uint32_t CreatedDos = 0;      // DosDateTime; a UnixTime from 1.12 A39 on
    RawBytes Raw;
};

struct OldFileBase {
    std::uint16_t Index = 0;
    std::string Name, FtpName, FileName, DispFile, Template, Path, EchoTag;
    std::string Acs[6];                // list, FTP, download, upload, hatch, sysop
    std::uint8_t NewScan = 1, NetAddress = 1;
    std::int32_t Flags = 0;
    std::uint32_t CreatedDos = 0;      // DosDateTime; a UnixTime from 1.12 A39 on
    RawBytes Raw;
};

struct OldGroup {
    std::string Name, Text;
    std::uint8_t Value = 0;
};

struct OldLastRead {
    std::uint32_t UserCrc = 0;
    std::uint32_t UserId = 0;          // a 1-based users.dat position before 1.12 A3
    std::uint32_t LastRead = 0, HighRead = 0;
};

struct OldMsgScan {
    std::int32_t UserIndex = 0;        // stored from 1.12 A37 on
    std::uint8_t NewScan = 0, QwkScan = 0;
};

struct OldFileScan {
    std::int32_t UserIndex = 0;        // stored from 1.12 A37 on
    std::uint8_t NewScan = 0;
    std::uint32_t LastNew = 0;         // DosDateTime
};

struct OldEvent {
    std::uint8_t Kind = 0;
    std::string Name, FirstText, SecondText;
    RawBytes Raw;
};

struct OldServer {
    std::uint8_t Kind = 0;
    std::string Name, Host, Short;     // the texts at 1, 21 and 66
    RawBytes Raw;
};

struct OldTheme {
    std::uint32_t Flags = 0;
    std::string FileName, Description, TextDir, MenuDir, ScriptDir, FourthDir;
    std::uint8_t TextColor = 0, FillColor = 0, FillChar = 0, PassChar = 0;
    std::uint8_t FileTagChar = 0, NewMsgChar = 0, NewVoteChar = 0;
    std::uint8_t Colors[10] = {};
    RawBytes Raw;
};

class OldTree {
public:
    // root: an existing directory ending in '/'. SystemPath root, DataPath
    // root+"data/", LogsPath root+"logs/", MsgsPath root+"msgs/".
    OldTree(const std::string& root, const std::string& version);

    // Creates the directories and writes root + "tavrin.dat" and every
    // file of the tree that is not in Skip. False on any failure.
    bool Write() const;
    // Only tavrin.dat.
    bool WriteConfig() const;

    std::string Root, Version;
    std::string SystemPath, DataPath, LogsPath, MsgsPath;
    // Bytes of tavrin.dat written (shorter for an older, shorter record) and
    // further bytes at their offsets.
    std::size_t ConfigSize = 5282;
    RawBytes ConfigRaw;

    std::vector<OldUser> Users;
    std::vector<OldMessageBase> MessageBases;
    std::vector<OldFileBase> FileBases;
    std::vector<OldGroup> GroupsG, GroupsF;
    std::vector<OldEvent> Events;
    std::vector<OldServer> Servers;
    // theme.dat: 768-byte records before 1.12 A19, 576-byte ones after.
    std::vector<OldTheme> Themes;
    // Further files by their path below Root (theme directories, prompt
    // files, prompts.dat, ...).
    std::map<std::string, std::string> Files;
    // Further directories by their path below Root, made even when empty.
    std::set<std::string> Dirs;
    // Side files by a base's FileName: lastread records (message bases),
    // scan records (message and file bases), file list entry names.
    std::map<std::string, std::vector<OldLastRead>> LastReads;
    std::map<std::string, std::vector<OldMsgScan>> MsgScans;
    std::map<std::string, std::vector<OldFileScan>> FileScans;
    std::map<std::string, std::vector<std::string>> FileLists;
    // Data file names ("users.dat", "groups_g.dat", "event.dat",
    // "servers.dat", "theme.dat", ...) not to write.
    std::set<std::string> Skip;

    std::string DataDir() const { return DataPath; }

    OldUser& AddUser(std::int32_t index, const std::string& handle, const std::string& password = "");
    // In MsgsPath.
    OldMessageBase& AddMessageBase(std::uint16_t index, const std::string& fileName);
    OldFileBase& AddFileBase(std::uint16_t index, const std::string& fileName);

    // Record images as the version stores them.
    std::string UserRecord(const OldUser& u) const;
    std::string MessageBaseRecord(const OldMessageBase& b) const;
    std::string FileBaseRecord(const OldFileBase& b) const;
    std::string GroupRecord(const OldGroup& g, std::int32_t position) const;
    std::string EventRecord(const OldEvent& e, std::int32_t position) const;
    std::string ServerRecord(const OldServer& s) const;
    std::string ThemeRecord(const OldTheme& t) const;

private:
    int Rank() const { return VersionRank(Version); }
};

}  // namespace testsupport
