// The data files and the lookups over them: mbases.dat, fbases.dat,
// echonode.dat, qwknet.dat, users.dat, a node status file, a base's link
// file and scan file, each short, long or garbage.
//
// Every lookup is checked against a plain scan of the bytes (first whole
// record wins, a torn tail is no record); a save rewrites its one record
// and nothing else; link and scan files change as the operation says.
// The base directories of mbases.dat are the sysop's and are pointed into
// the fuzz directory; every other field, file names included, is the
// input's, and nothing may be written outside.
#include <cstring>
#include <string>
#include <vector>

#include "bbs/access/access.h"
#include "bbs/data/config.h"
#include "bbs/fido/fido.h"
#include "bbs/qwk/qwknet.h"
#include "fuzz/support/fuzz.h"
#include "lib/files/filebuffer.h"
#include "lib/text/strings.h"
#include "tests/support/datatree.h"

namespace {

// The enumerators index the parts of one input. The first six, kMBases to kChat, must keep the
// order of the names array in LLVMFuzzerTestOneInput, and kParts must stay last because it serves
// as the count.
enum Part { kMBases, kFBases, kEchoNodes, kQwkNets, kUsers, kChat, kLinks, kScans, kControl, kParts };

// Built once in FuzzSetUp and written out afresh for each input, so an input must not leave
// changes in it.
std::unique_ptr<testsupport::DataTree> g_tree;

// Whole records of a file image.
template <typename Rec>
std::vector<Rec> Records(const std::string& bytes) {
    // The integer division drops a torn tail: 14 bytes read as 4-byte links give 3 records, and
    // the last 2 bytes are ignored.
    std::vector<Rec> out(bytes.size() / sizeof(Rec));
    // The guard keeps memcpy away from the pointer of an empty vector, which may be null.
    if (!out.empty()) std::memcpy(static_cast<void*>(out.data()), bytes.data(), out.size() * sizeof(Rec));
    return out;
}

template <typename Rec>
bool SameBytes(const Rec& a, const Rec& b) {
    // Compares raw storage, so bytes of a text field beyond its stated length must match too.
    return std::memcmp(&a, &b, sizeof(Rec)) == 0;
}

// The control part, read a field at a time.
class Control {
public:
    // Reads past the end give zeros and empty texts, so a short control part still drives all the
    // checks. The checks share one reader, which means that adding or moving a read changes what
    // the later ones get from the same input.
    explicit Control(const std::string& c) : text(c) {}
    std::uint32_t U32() {
        std::uint32_t v = 0;
        // The lowest byte comes first: 01 02 00 00 gives 0x0201, which is 513.
        for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(Byte()) << (8 * i);
        return v;
    }
    std::uint8_t Byte() { return pos < text.size() ? static_cast<std::uint8_t>(text[pos++]) : 0; }
    // A short text up to the next NUL.
    std::string Text() {
        std::string s;
        while (pos < text.size() && text[pos] != '\0' && s.size() < 60) s += text[pos++];
        // Steps over the byte that stopped the loop: the NUL, or the character after the sixtieth.
        if (pos < text.size()) ++pos;
        return s;
    }

private:
    std::string text;
    std::size_t pos = 0;
};

// Index of a record, by its own field, or any index met in the file.
template <typename Rec>
std::int64_t PickIndex(const std::vector<Rec>& recs, std::uint8_t choice, std::int64_t fallback) {
    // The high bit asks for the fallback, so that absent indexes are tried as well. With 3
    // records, choice 5 takes record 2, while 0x85 takes the fallback.
    if (recs.empty() || (choice & 0x80)) return fallback;
    Rec r = recs[choice % recs.size()];
    return r.Index;
}

// Works out each answer by scanning bases, which must hold the same records as the mbases.dat on
// disk.
void CheckMessageBases(const std::vector<RecMessageBase>& bases, Control& c) {
    const auto index = static_cast<std::uint16_t>(PickIndex(bases, c.Byte(), c.U32() & 0xFFFF));
    RecMessageBase rec{};
    std::int32_t at = GetMBaseByIndex(index, rec);
    // The expected result is the zero-based position in the file, or -1 when no record has the
    // index. The loop stops at the first hit because garbage may repeat an index.
    std::int32_t want = -1;
    for (std::size_t i = 0; i < bases.size() && want < 0; ++i)
        if (bases[i].Index == index) want = static_cast<std::int32_t>(i);
    FUZZ_CHECK(at == want, "GetMBaseByIndex(" + std::to_string(index) + ") gave " + std::to_string(at));
    if (want >= 0) FUZZ_CHECK(SameBytes(rec, bases[static_cast<std::size_t>(want)]), "GetMBaseByIndex record");

    std::string tag = c.Text();
    // Without a tag in the input, the first base's own tag is used, which makes a hit likely.
    if (!bases.empty() && tag.empty()) tag = bases[0].EchoTag.Str();
    tag = UpperStr(tag);
    bool found = FindMBaseByTag(tag, rec);
    bool any = false;
    for (const auto& b : bases) any = any || UpperStr(b.EchoTag.View()) == tag;
    FUZZ_CHECK(found == any, "FindMBaseByTag(" + tag + ")");
    // Several bases may share a tag, so only the tag of the record returned is compared, not its
    // position.
    if (found) FUZZ_CHECK(UpperStr(rec.EchoTag.View()) == tag, "FindMBaseByTag gave another tag");

    const std::string name = bases.empty() ? c.Text() : bases[c.Byte() % bases.size()].FileName.Str();
    any = false;
    for (const auto& b : bases) any = any || UpperStr(b.FileName.View()) == UpperStr(name);
    FUZZ_CHECK(MBaseFileNameExists(name) == any, "MBaseFileNameExists(" + name + ")");

    // The zone does not enter the expected result: one netmail base anywhere in the file is enough
    // for a hit, whichever zone is asked for.
    const std::uint16_t zone = c.Byte() % 4;
    any = false;
    for (const auto& b : bases) any = any || b.NetType == kNetTypeNetmail;
    found = FindNetmailBase(zone, rec);
    FUZZ_CHECK(found == any, "FindNetmailBase");
    if (found) FUZZ_CHECK(rec.NetType == kNetTypeNetmail, "FindNetmailBase gave another kind");

    // Network 0 is among the choices and must find nothing, even where a base stores 0 as its
    // network, because the scan below counts only networks above 0.
    const std::int32_t network = static_cast<std::int32_t>(c.Byte() % 3);
    const std::uint16_t conference = bases.empty() ? 0 : bases[c.Byte() % bases.size()].QwkConference;
    found = FindMBaseByQwkConf(network, conference, rec);
    any = false;
    for (const auto& b : bases)
        any = any || (b.QwkNetwork > 0 && b.QwkNetwork == network && b.QwkConference == conference);
    FUZZ_CHECK(found == any, "FindMBaseByQwkConf");
}

// The same comparison as for message bases, over fbases.dat. The closing FBaseFileNameExists call
// has its answer ignored; it only has to return.
void CheckFileBases(const std::vector<RecFileBase>& bases, Control& c) {
    const auto index = static_cast<std::uint16_t>(PickIndex(bases, c.Byte(), c.U32() & 0xFFFF));
    RecFileBase rec{};
    std::int32_t at = GetFBaseByIndex(index, rec);
    std::int32_t want = -1;
    for (std::size_t i = 0; i < bases.size() && want < 0; ++i)
        if (bases[i].Index == index) want = static_cast<std::int32_t>(i);
    FUZZ_CHECK(at == want, "GetFBaseByIndex");
    std::string tag = bases.empty() ? c.Text() : UpperStr(bases[c.Byte() % bases.size()].EchoTag.View());
    bool any = false;
    for (const auto& b : bases) any = any || UpperStr(b.EchoTag.View()) == tag;
    FUZZ_CHECK(FindFBaseByTag(tag, rec) == any, "FindFBaseByTag");
    (void)FBaseFileNameExists(c.Text());
}

// Takes the raw bytes and not the records, since the expected file after a save includes any torn
// tail. echonode.dat must still hold exactly these bytes on entry.
void CheckEchoNodes(const std::string& bytes, Control& c) {
    const std::vector<RecEchoNode> nodes = Records<RecEchoNode>(bytes);
    const auto index = static_cast<std::int32_t>(PickIndex(nodes, c.Byte(), static_cast<std::int32_t>(c.U32())));
    RecEchoNode node{};
    bool found = GetEchoNodeByIndex(index, node);
    // Points into nodes, and its distance from the start later gives the file offset, so nodes
    // must not be resized in between.
    const RecEchoNode* first = nullptr;
    for (const auto& n : nodes)
        if (!first && n.Index == index) first = &n;
    FUZZ_CHECK(found == (first != nullptr), "GetEchoNodeByIndex");
    if (first) FUZZ_CHECK(SameBytes(node, *first), "GetEchoNodeByIndex record");

    const std::string addr = nodes.empty() ? c.Text() : AddrToStr(nodes[c.Byte() % nodes.size()].Address, true);
    const bool activeOnly = c.Byte() & 1;
    found = FindEchoNodeByAddr(addr, node, activeOnly, -1);
    // Checked one way only: a node that is returned must fit the request, but a miss is accepted
    // without comparison.
    if (found) FUZZ_CHECK(AddrToStr(node.Address, true) == addr && (!activeOnly || node.Active), "FindEchoNodeByAddr");

    RecNetAddress to{};
    to.Zone = c.Byte() % 4;
    to.Net = c.Byte();
    to.Node = c.Byte();
    // Also one way: a returned node must be active and its own route list must match the address.
    if (FindRouteNode(to, node)) FUZZ_CHECK(node.Active && CheckRouteList(node.RouteList.View(), to), "FindRouteNode");

    // A save rewrites the first record of its Index in place, nothing else.
    RecEchoNode save{};
    // The content may come from a different record than the one being replaced. Setting Index
    // afterwards decides which slot is rewritten, and the new Flavour and BundleSeq make a change
    // likely to show.
    if (!nodes.empty()) save = nodes[c.Byte() % nodes.size()];
    save.Index = index;
    save.Flavour = c.Byte();
    save.BundleSeq = c.Byte();
    const std::string path = EchoNodeDatPath();
    const bool saved = SaveEchoNode(save);
    const std::string after = zfuzz::ReadFileBytes(path);
    // Index -1 is refused even when a record in the file carries it, as records of 0xff bytes can.
    FUZZ_CHECK(saved == (first != nullptr && index != -1), "SaveEchoNode result");
    std::string want = bytes;
    if (saved) {
        // Position times record size: a match in the third record is replaced at 2 *
        // sizeof(RecEchoNode).
        const std::size_t at = static_cast<std::size_t>(first - nodes.data()) * sizeof(RecEchoNode);
        want.replace(at, sizeof save, reinterpret_cast<const char*>(&save), sizeof save);
    }
    FUZZ_CHECK(after == want, "SaveEchoNode changed other bytes");
}

// A base's .lnk file: node indexes, 4 bytes each.
void CheckLinks(const std::string& path, const std::string& bytes, std::uint8_t kind, const void* base, Control& c) {
    // With no link file name for this base there is nothing to check. No control bytes are used up
    // in that case.
    if (path.empty()) return;
    FUZZ_CHECK(zfuzz::WriteFileBytes(path, bytes), path);
    const std::vector<std::int32_t> links = Records<std::int32_t>(bytes);
    // Either a small number from 0 to 15, which may be absent, or a link taken from the file. An
    // empty file leaves only the first choice.
    std::int32_t node = links.empty() || (c.Byte() & 1) ? static_cast<std::int32_t>(c.U32() % 16)
                                                        : links[c.Byte() % links.size()];
    bool listed = false;
    for (std::int32_t l : links) listed = listed || l == node;
    // Must be asked before AddNodeLink, which makes the answer true in any case.
    FUZZ_CHECK(IsNodeLinked(kind, base, node) == listed, "IsNodeLinked");

    AddNodeLink(kind, base, node);
    std::string want = bytes;
    if (!listed) {
        // A new link goes directly after the last whole one: 14 bytes are cut to 12 and grow to
        // 16. If the node was already listed, the file keeps its torn tail.
        want.resize(links.size() * 4);
        want.append(reinterpret_cast<const char*>(&node), 4);
    }
    FUZZ_CHECK(zfuzz::ReadFileBytes(path) == want, "AddNodeLink");
    FUZZ_CHECK(IsNodeLinked(kind, base, node), "a link added is not listed");

    std::vector<std::int32_t> kept = Records<std::int32_t>(want);
    for (std::size_t i = 0; i < kept.size(); ++i)
        if (kept[i] == node) {
            // Only the first occurrence goes. With links 1, 2, 1, removing node 1 leaves 2, 1.
            kept.erase(kept.begin() + static_cast<std::ptrdiff_t>(i));
            break;
        }
    RemoveNodeLink(kind, base, node);
    // Built from whole links alone, so a torn tail that survived the add is expected to be gone
    // after the removal.
    std::string left(kept.size() * 4, '\0');
    if (!kept.empty()) std::memcpy(left.data(), kept.data(), left.size());
    FUZZ_CHECK(zfuzz::ReadFileBytes(path) == left, "RemoveNodeLink");
}

void CheckScans(const RecMessageBase& base, const std::string& bytes, Control& c) {
    // Named like the base's other files: a stem the checked join takes.
    std::string stem;
    // The file name is the input's and may be refused by the join. Then no scan file is written
    // here, and both calls below must refuse as well.
    const bool usable = CheckedJoin(base.Path.Str(), base.FileName.Str(), stem);
    const std::string path = stem + ".scn";
    if (usable) FUZZ_CHECK(zfuzz::WriteFileBytes(path, bytes), path);
    const std::vector<RecMsgScan> scans = Records<RecMsgScan>(bytes);
    const std::int32_t user = scans.empty() || (c.Byte() & 1) ? static_cast<std::int32_t>(c.Byte() % 8)
                                                               : scans[c.Byte() % scans.size()].UserIndex;
    RecMsgScan scan{};
    // Reads the state before SetMsgScan, so it can be compared with the input's bytes.
    const std::int32_t got = GetMsgScan(user, base, scan);
    RecMsgScan set{user, static_cast<std::uint8_t>(c.Byte() % 2), static_cast<std::uint8_t>(c.Byte() % 2)};
    if (!usable) {
        FUZZ_CHECK(got == kMsgScanNoFile, "a scan file outside its base's directory");
        FUZZ_CHECK(!SetMsgScan(user, base, set), "a scan file outside its base's directory was written");
        return;
    }
    // Positions count from 1 here, unlike the base lookups: a match in the first record gives 1.
    std::int32_t want = kMsgScanNone;
    for (std::size_t i = 0; i < scans.size() && want == kMsgScanNone; ++i)
        if (scans[i].UserIndex == user) want = static_cast<std::int32_t>(i + 1);
    FUZZ_CHECK(got == want, "GetMsgScan gave " + std::to_string(got));
    // The user must be filled in even when the file has no record for them.
    FUZZ_CHECK(scan.UserIndex == user, "GetMsgScan user");
    if (base.QwkScan == kScanForced) FUZZ_CHECK(scan.QwkScan == kScanForced, "a forced base scan");

    FUZZ_CHECK(SetMsgScan(user, base, set), "SetMsgScan");
    std::string expect = bytes;
    const std::string rec(reinterpret_cast<const char*>(&set), sizeof set);
    if (want > 0) {
        // The position is one-based, hence the subtraction: position 2 is replaced at 1 * sizeof
        // set.
        expect.replace(static_cast<std::size_t>(want - 1) * sizeof set, sizeof set, rec);
    } else {
        expect.resize(scans.size() * sizeof set);  // a torn tail is written over
        expect += rec;
    }
    FUZZ_CHECK(zfuzz::ReadFileBytes(path) == expect, "SetMsgScan wrote other bytes");
    RecMsgScan back{};
    GetMsgScan(user, base, back);
    // A forced base reports kScanForced whatever is stored, so the value just written can be
    // compared only on other bases.
    if (base.QwkScan != kScanForced) FUZZ_CHECK(back.QwkScan == set.QwkScan, "SetMsgScan value");
}

}  // namespace

// Runs before the inputs. The library calls work from the global Config, so it gets a copy of the
// tree's configuration, and NativeConfigPaths is applied to that copy only.
void FuzzSetUp() {
    g_tree = std::make_unique<testsupport::DataTree>(zfuzz::Root() + "bbs/");
    g_tree->Config.NodeCount = 2;
    g_tree->Config.NetAddress[1] = RecNetAddress{1, 100, 5, 0};
    Config = g_tree->Config;
    NativeConfigPaths(Config);
}

void FuzzSeeds(zfuzz::Seeds& seeds) {
    testsupport::DataTree t("/bbs/");
    t.AddMessageBase(1, "local");
    // The fields are set before the next base is added, since growing the container may move its
    // elements and leave this reference dangling.
    RecMessageBase& echo = t.AddMessageBase(2, "fidotest", "FIDO.TEST", kNetTypeEchomail);
    echo.QwkNetwork = 1;
    echo.QwkConference = 7;
    echo.QwkScan = kScanForced;
    t.AddMessageBase(3, "netmail", "", kNetTypeNetmail).NetAddress = 2;
    // A file name that climbs out of the base's directory, to exercise the refusal in CheckScans;
    // the second file base does the same with a backslash.
    t.AddMessageBase(4, "../outside", "ESCAPE");
    t.AddFileBase(1, "files", "FILES.TIC");
    t.AddFileBase(2, "..\\up", "UP");
    RecEchoNode& n1 = t.AddEchoNode(1, RecNetAddress{2, 250, 2, 0});
    n1.RouteList.SetClean("2:250/* !2:250/9");
    RecEchoNode& n2 = t.AddEchoNode(2, RecNetAddress{1, 100, 7, 3});
    n2.Active = 0;
    RecQwkNet net{};
    net.Index = 1;
    net.Name.SetClean("Hub");
    net.Active = 1;
    auto bytes = [](const auto& v) {
        using Rec = typename std::decay_t<decltype(v)>::value_type;
        return std::string(reinterpret_cast<const char*>(v.data()), v.size() * sizeof(Rec));
    };
    RecChatNode chat{};
    chat.Active = 1;
    chat.UserName.SetClean("Someone");
    // The length is given because the NULs inside would otherwise end the text at once. Node 1 is
    // listed twice, to show that a removal takes one link.
    const std::string links("\x01\0\0\0\x02\0\0\0\x01\0\0\0", 12);
    const std::string scans("\x00\0\0\0\x01\x01\x03\0\0\0\x02\x02", 12);
    // The first five bytes feed the index pick of CheckMessageBases, and the text after them is
    // read as the tag to find.
    std::string control("\x01\0\0\0\0FIDO.TEST\0", 15);
    control += std::string("\x02\x01\x02\x03\x04\x05\x06\x07\x08\x09", 10);
    std::vector<std::string> parts(kParts);
    parts[kMBases] = bytes(t.MessageBases);
    parts[kFBases] = bytes(t.FileBases);
    parts[kEchoNodes] = bytes(t.EchoNodes);
    parts[kQwkNets] = std::string(reinterpret_cast<const char*>(&net), sizeof net);
    parts[kUsers] = bytes(std::vector<RecUser>{RecUser{}});
    parts[kChat] = std::string(reinterpret_cast<const char*>(&chat), sizeof chat);
    parts[kLinks] = links;
    parts[kScans] = scans;
    parts[kControl] = control;
    seeds.AddParts("valid", parts);

    std::vector<std::string> torn = parts;
    // Three extra bytes turn the 12 bytes of links into 15, still 3 links. The control part is
    // left alone, so the same choices are made as in the valid seed.
    for (int p : {kMBases, kFBases, kEchoNodes, kQwkNets, kUsers, kLinks, kScans}) torn[p] += "\x07\x07\x07";
    torn[kChat] = "\x01";
    seeds.AddParts("torn-tails", torn);

    std::vector<std::string> garbage(kParts);
    // The lengths run from 40 to 144 bytes. The link part gets 118, which reads as 29 links to
    // node -1 and a tail of 2 bytes.
    for (int p = 0; p < kParts; ++p) garbage[p] = std::string(static_cast<std::size_t>(40 + p * 13), '\xff');
    seeds.AddParts("garbage", garbage);
    seeds.AddParts("empty", std::vector<std::string>(kParts));
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> parts = zfuzz::SplitParts(data, size, kParts);
    // The sysop's base directories: inside the tree.
    for (std::size_t at = 0; at + sizeof(RecMessageBase) <= parts[kMBases].size(); at += sizeof(RecMessageBase)) {
        // Goes through a local copy because the byte buffer promises no alignment for the record.
        // The change is made in the part itself, before it is written and parsed, so the file and
        // the expected records agree.
        RecMessageBase b{};
        std::memcpy(&b, parts[kMBases].data() + at, sizeof b);
        b.Path.SetClean(g_tree->MsgsDir());
        std::memcpy(parts[kMBases].data() + at, &b, sizeof b);
    }

    zfuzz::ResetRoot();
    // The order matters: the reset clears what the last input left, the tree lays down its files,
    // and the input's parts then replace the data files among them.
    FUZZ_CHECK(g_tree->Write(), "data tree");
    const std::string dataDir = g_tree->DataDir();
    const char* const names[] = {"mbases.dat", "fbases.dat", "echonode.dat", "qwknet.dat", "users.dat", "chat1.dat"};
    for (int p = kMBases; p <= kChat; ++p) FUZZ_CHECK(zfuzz::WriteFileBytes(dataDir + names[p], parts[p]), names[p]);
    Control c(parts[kControl]);

    const std::vector<RecMessageBase> mbases = Records<RecMessageBase>(parts[kMBases]);
    const std::vector<RecFileBase> fbases = Records<RecFileBase>(parts[kFBases]);
    CheckMessageBases(mbases, c);
    CheckFileBases(fbases, c);
    CheckEchoNodes(parts[kEchoNodes], c);

    const std::vector<RecQwkNet> nets = Records<RecQwkNet>(parts[kQwkNets]);
    const auto netIndex = static_cast<std::int32_t>(PickIndex(nets, c.Byte(), static_cast<std::int32_t>(c.U32())));
    RecQwkNet net{};
    const RecQwkNet* first = nullptr;
    for (const auto& n : nets)
        if (!first && n.Index == netIndex) first = &n;
    // Only hit or miss is compared here, not the content of the record.
    FUZZ_CHECK(GetQwkNetByIndex(netIndex, net) == (first != nullptr), "GetQwkNetByIndex");

    std::unique_ptr<TFileBuffer> users;
    FUZZ_CHECK(OpenUsersDat(users, FileOpenMode::OpenExisting), "users.dat");
    RecUser u{};
    std::size_t count = 0;
    while (users->ReadRecord(&u)) ++count;
    users->Close();
    // ReadRecord must stop at a torn tail without counting it, which the rounded-down division
    // mirrors.
    FUZZ_CHECK(count == parts[kUsers].size() / sizeof(RecUser), "users.dat records");

    RecChatNode chat{};
    FUZZ_CHECK(ReadChatRecord(1, chat), "chat1.dat");
    std::string head = parts[kChat].substr(0, sizeof chat);
    // The expected record is cut or padded with zeros to full size: a file holding the single byte
    // 01 reads as an active node with the rest zero.
    head.resize(sizeof chat, '\0');
    FUZZ_CHECK(std::memcmp(&chat, head.data(), sizeof chat) == 0, "ReadChatRecord");
    // Any nonzero first byte counts as online, not just 1.
    FUZZ_CHECK(IsAnyNodeOnline() == (head[0] != 0), "IsAnyNodeOnline");

    if (!mbases.empty()) {
        const RecMessageBase& base = mbases[c.Byte() % mbases.size()];
        // The link bytes serve twice, here and for a file base below; CheckLinks writes them
        // afresh to the file it is given, so the first run's changes do not carry over.
        CheckLinks(NodeLinkFileName(base), parts[kLinks], kLinkMessageBase, &base, c);
        CheckScans(base, parts[kScans], c);
        (void)GetOriginLine(base);
    }
    if (!fbases.empty()) {
        const RecFileBase& base = fbases[c.Byte() % fbases.size()];
        CheckLinks(NodeLinkFileName(base), parts[kLinks], kLinkFileBase, &base, c);
    }
    return 0;
}
