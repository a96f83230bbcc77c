/*
 * Fills a BBS configuration and its records in memory and writes them out as a directory tree. The
 * constructor sets the paths below Root, the Add methods append records with defaults, and the
 * disk stays untouched until Write or WriteConfig. Edits made through the returned references up
 * to then are therefore written too. Write goes from the directories to the configuration, the
 * data files and the directories of the bases, and stops at the first failure.
 */
#include "tests/support/datatree.h"

#include <filesystem>
#include <system_error>

namespace testsupport {

namespace {

// A stored path may separate with backslashes, as the BBS writes it: the
// directory is the one they name, not a name that holds backslashes.
bool MakeDir(const std::string& stored) {
    if (stored.empty()) return true;
    std::string dir = stored;
    for (char& c : dir)
        if (c == '\\') c = '/';
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    // create_directories returns false for a directory that was there already, so the result is
    // judged by the error code and by what now lies at the path.
    return !ec && std::filesystem::is_directory(dir, ec);
}

}  // namespace

DataTree::DataTree(const std::string& root) : Root(root) {
    // Paths are made by appending: "/t/x" becomes "/t/x/" and then "/t/x/data/". An empty root
    // stays empty and gives relative paths.
    if (!Root.empty() && Root.back() != '/') Root += '/';
    Config.Version.SetClean("1.12 A44");
    Config.SystemPath.SetClean(Root);
    Config.DataPath.SetClean(Root + "data/");
    Config.LogsPath.SetClean(Root + "logs/");
    Config.MsgsPath.SetClean(Root + "msgs/");
    Config.SemaphorePath.SetClean(Root + "semaphore/");
    Config.InboundPath.SetClean(Root + "inbound/");
    Config.OutboundPath.SetClean(Root + "outbound/");
    Config.UnsecureInbound.SetClean(Root + "unsecure/");
    Config.BBSName.SetClean("Test BBS");
    Config.SysopName.SetClean("Test Sysop");
    Config.DefaultOrigin.SetClean("Test BBS");
    // Slot 0 is own address 1, the number the Add methods put into a base's NetAddress.
    Config.NetAddress[0] = RecNetAddress{2, 250, 1, 0};
    Config.NetDomain[0].SetClean("fidonet");
    Config.NetDefaultZone[0] = 1;
    Config.BaseColors[0] = 7;
    Config.BaseColors[1] = 15;
    Config.BaseColors[2] = 3;
    Config.BaseColors[3] = 11;
    Config.BaseColors[4] = 9;
}

bool DataTree::WriteConfig(const std::string& dir) const {
    std::string bytes(reinterpret_cast<const char*>(&Config), sizeof(RecConfig));
    return WriteFileBytes(dir + "tavrin.dat", bytes);
}

// "semaphore/" is the longest of the directory names with 10 characters, so a root of up to 70
// passes the length check.
bool DataTree::Write() const {
    // A root too long for the path fields would leave the paths cut off.
    if (Root.size() + sizeof("semaphore/") - 1 > 80) return false;
    for (const PString<80>* dir : {&Config.SystemPath, &Config.DataPath, &Config.LogsPath, &Config.MsgsPath,
                                   &Config.SemaphorePath, &Config.InboundPath, &Config.OutboundPath,
                                   &Config.UnsecureInbound})
        if (!MakeDir(dir->Str())) return false;
    if (!WriteConfig(Root)) return false;

    const std::string data = DataDir();
    // A name in Skip counts as written, so the chain below carries on with the next file.
    auto write = [&](const char* name, const auto& records) {
        return Skip.count(name) != 0 || WriteRecords(data + name, records);
    };
    if (!write("users.dat", Users) || !write("mbases.dat", MessageBases) || !write("fbases.dat", FileBases) ||
        !write("echonode.dat", EchoNodes) || !write("archive.dat", Archives))
        return false;
    // Node 3 goes into "chat3.dat". Skip is not asked here.
    for (const auto& [node, rec] : ChatNodes) {
        std::string bytes(reinterpret_cast<const char*>(&rec), sizeof(RecChatNode));
        if (!WriteFileBytes(data + "chat" + std::to_string(node) + ".dat", bytes)) return false;
    }
    for (const RecMessageBase& b : MessageBases)
        if (!MakeDir(b.Path.Str())) return false;
    for (const RecFileBase& b : FileBases)
        if (!MakeDir(b.Path.Str())) return false;
    return true;
}

RecUser& DataTree::AddUser(std::int32_t index, const std::string& handle, const std::string& realName) {
    RecUser u{};
    u.Index = index;
    u.Handle.SetClean(handle);
    u.RealName.SetClean(realName.empty() ? handle : realName);
    Users.push_back(u);
    return Users.back();
}

RecMessageBase& DataTree::AddMessageBase(std::uint16_t index, const std::string& fileName,
                                         const std::string& echoTag, std::uint8_t netType) {
    RecMessageBase b{};
    b.Index = index;
    b.Name.SetClean(fileName);
    b.QwkName.SetClean(fileName.substr(0, 13));
    b.FileName.SetClean(fileName);
    b.Path.SetClean(MsgsDir());
    b.NetType = netType;
    // The colours are copied at the time of the call; a later change to Config.BaseColors does not
    // reach this base.
    for (int i = 0; i < 5; ++i) b.Colors[i] = Config.BaseColors[i];
    b.NetAddress = 1;
    b.NewScan = kScanOn;
    b.QwkScan = kScanOn;
    b.EchoTag.SetClean(echoTag);
    MessageBases.push_back(b);
    return MessageBases.back();
}

RecFileBase& DataTree::AddFileBase(std::uint16_t index, const std::string& fileName, const std::string& echoTag) {
    RecFileBase b{};
    b.Index = index;
    b.Name.SetClean(fileName);
    b.FtpName.SetClean(fileName);
    b.FileName.SetClean(fileName);
    b.Path.SetClean(Root + "files/" + fileName + "/");
    b.NewScan = kScanOn;
    b.NetAddress = 1;
    b.EchoTag.SetClean(echoTag);
    FileBases.push_back(b);
    return FileBases.back();
}

RecEchoNode& DataTree::AddEchoNode(std::int32_t index, RecNetAddress address) {
    RecEchoNode n{};
    n.Index = index;
    n.Active = 1;
    n.Address = address;
    n.Domain.SetClean("fidonet");
    n.Flavour = kFlavourNormal;
    // A character, not the number zero.
    n.BundleSeq = '0';
    EchoNodes.push_back(n);
    return EchoNodes.back();
}

RecChatNode& DataTree::SetChatNode(int node, bool active, const std::string& userName) {
    RecChatNode c{};
    c.Active = active ? 1 : 0;
    c.UserName.SetClean(userName);
    // A second call for the same node replaces its record. The reference stays good when other
    // nodes are added, as a map does not move its entries.
    return ChatNodes[node] = c;
}

}  // namespace testsupport
