#pragma once
// A BBS data tree for tests: a configuration record with sensible defaults
// whose directories all lie inside one root, plus the records of users.dat,
// mbases.dat, fbases.dat, echonode.dat, archive.dat and the node status
// files, which a test fills and then writes with Write().
#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "bbs/data/records.h"
#include "tests/support/tempdir.h"

namespace testsupport {

// Sets a record string field; false (and the field cut) when too long.
template <std::size_t N>
bool SetField(PString<N>& field, const std::string& text) {
    field.SetClean(text);
    return text.size() <= N;
}

class DataTree {
public:
    // root: an existing directory ending in '/'. Config gets version
    // "1.12 A44", SystemPath root, DataPath root+"data/", LogsPath
    // root+"logs/", MsgsPath root+"msgs/", SemaphorePath root+"semaphore/",
    // InboundPath root+"inbound/", OutboundPath root+"outbound/",
    // UnsecureInbound root+"unsecure/", own address 1 = 2:250/1 in domain
    // "fidonet" (default zone), names "Test BBS" / "Test Sysop".
    explicit DataTree(const std::string& root);

    // Creates the directories of Config and writes root + "tavrin.dat", then
    // DataPath + "users.dat", "mbases.dat", "fbases.dat", "echonode.dat",
    // "archive.dat" (empty files for empty vectors, none for names in Skip)
    // and "chat<N>.dat" for each entry of ChatNodes. False on any failure.
    bool Write() const;
    // Only tavrin.dat, at dir + "tavrin.dat" (dir ending in '/').
    bool WriteConfig(const std::string& dir) const;

    std::string Root;
    RecConfig Config{};
    std::vector<RecUser> Users;
    std::vector<RecMessageBase> MessageBases;
    std::vector<RecFileBase> FileBases;
    std::vector<RecEchoNode> EchoNodes;
    std::vector<RecArchive> Archives;
    std::map<int, RecChatNode> ChatNodes;   // node number -> status
    std::set<std::string> Skip;             // data file names not to write

    std::string DataDir() const { return Config.DataPath.Str(); }
    std::string MsgsDir() const { return Config.MsgsPath.Str(); }

    // Records with sensible defaults, appended and returned for more edits
    // (the reference is good until the next Add to the same vector).
    // A user: Handle and RealName as given.
    RecUser& AddUser(std::int32_t index, const std::string& handle, const std::string& realName = "");
    // A message base in MsgsPath, own address 1, new scan on.
    RecMessageBase& AddMessageBase(std::uint16_t index, const std::string& fileName, const std::string& echoTag = "",
                                   std::uint8_t netType = kNetTypeLocal);
    // A file base whose files lie in root + "files/" + fileName + "/".
    RecFileBase& AddFileBase(std::uint16_t index, const std::string& fileName, const std::string& echoTag = "");
    // An active link with normal flavour, in domain "fidonet".
    RecEchoNode& AddEchoNode(std::int32_t index, RecNetAddress address);
    // Node status: online when active.
    RecChatNode& SetChatNode(int node, bool active, const std::string& userName = "");
};

// Writes (replaces) a file of whole records.
template <typename Rec>
bool WriteRecords(const std::string& path, const std::vector<Rec>& records) {
    std::string bytes(records.size() * sizeof(Rec), '\0');
    if (!records.empty()) std::memcpy(bytes.data(), records.data(), bytes.size());
    return WriteFileBytes(path, bytes);
}

}  // namespace testsupport
