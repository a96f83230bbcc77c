// Writes a small sample installation for scripts/sample.sh: a few users,
// two message bases with messages, and keldo.ini with PurgeMessageBases on;
// an echomail and a netmail base with new local messages for two linked
// nodes (one ZIP-bundled) and ExportEchoMail on.
#include <cstdio>
#include <string>
#include <vector>

#include "tests/keldo/jam_fixture.h"
#include "tests/support/archivers.h"
#include "tests/support/datatree.h"
#include "tests/support/echomail.h"
#include "tests/support/pktbuild.h"
#include "tests/support/tempdir.h"

namespace {

// Builds a data tree in the directory named on the command line and fills it with messages, an
// inbound packet and a keldo.ini, or with --list prints the live messages of existing bases. The
// bases, nodes and users are first described in memory, then written together, and only after that
// do the message files follow. Each writing step runs only if the one before it succeeded.
// Messages in the two purge bases are dated back from today, so the age rule picks the same ones
// whenever the sample is made.
keldotest::FixtureMessage Msg(const std::string& from, const std::string& to, const std::string& subject,
                              DateTime date, bool priv = false) {
    keldotest::FixtureMessage m;
    m.From = from;
    m.To = to;
    m.Subject = subject;
    m.Date = date;
    m.Private = priv;
    m.Lines = {"Sample message: " + subject + "."};
    return m;
}

DateTime DaysAgo(int days) {
    DateTime today = NowDateTime();
    // Subtracting from a day number carries over month and year ends by itself: 10 days before 5
    // March 2020 gives 24 February, with the leap day counted.
    JulianDay jd = DateToJulianDay(today.Year, today.Month, today.Day) - days;
    DateTime d{};
    JulianDayToDate(jd, d.Year, d.Month, d.Day);
    // A fixed hour, with minutes and seconds left at zero, so only the day depends on when the
    // program runs.
    d.Hour = 12;
    return d;
}

}  // namespace

// The live messages of each base, one line each.
int List(int argc, char** argv) {
    // Starts at 2 because argv[1] is the --list option itself.
    for (int i = 2; i < argc; ++i) {
        bool ok = false;
        // The flag tells a base that cannot be opened from one that opens but has no live
        // messages; both give an empty list.
        auto msgs = keldotest::ReadLiveMessages(argv[i], &ok);
        // The temporary string lives until the end of the whole printf statement, so its c_str()
        // is still valid when it is printed.
        std::printf("%s: %s\n", argv[i], ok ? (std::to_string(msgs.size()) + " live").c_str() : "cannot be opened");
        for (const auto& m : msgs)
            std::printf("  #%-3u %-12s -> %-12s %s%s%s\n", m.Number, m.From.c_str(), m.To.c_str(), m.Subject.c_str(),
                        (m.Attribute & 0x4u) ? " (private)" : "", (m.Attribute & 0x10u) ? " (sent)" : "");
    }
    return 0;
}

// ExportEchoMail's part: node 2:250/10 takes its mail in ZIP bundles,
// 2:250/20 as plain packets; both are linked to the echo.
void AddEchoMail(testsupport::DataTree& tree) {
    tree.Archives.push_back(testsupport::ZipArchiver());
    // The numbers 1 and 2 given to the nodes are the ones WriteEchoMail puts in the links file.
    RecEchoNode& hub = tree.AddEchoNode(1, RecNetAddress{2, 250, 10, 0});
    hub.ArchiveType.SetClean("ZIP");
    // WriteInboundPacket puts the same password in the packet from this node, so the two have to
    // be changed together.
    hub.PacketPassword.SetClean("SECRET");
    tree.AddEchoNode(2, RecNetAddress{2, 250, 20, 0});
    // The file name recurs in WriteEchoMail and the area tag in WriteInboundPacket; both must
    // match what is set here.
    RecMessageBase& echo = tree.AddMessageBase(3, "tavrin_test", "TAVRIN.TEST", kNetTypeEchomail);
    echo.Name.SetClean("Tavrin test echo");
    tree.AddMessageBase(4, "netmail", "", kNetTypeNetmail).Name.SetClean("Netmail");
}

bool WriteEchoMail(const testsupport::DataTree& tree, const std::string& temp) {
    // The length is given because the text contains zero bytes; without it the string would end
    // after the first byte. Each number takes four bytes, lowest first.
    const std::string links = std::string("\x01\0\0\0\x02\0\0\0", 8);  // nodes 1 and 2
    bool ok = testsupport::WriteFileBytes(tree.MsgsDir() + "tavrin_test.lnk", links);
    std::vector<testsupport::JamMessageSpec> echoes;
    const char* const subjects[] = {"Hello, echo", "Second thoughts", "Last word"};
    for (int n = 0; n < 3; ++n) {
        testsupport::JamMessageSpec m;
        m.From = "Sam Sysop";
        m.Subject = subjects[n];
        // The loop number ends the serial, giving each message an id of its own; a single digit
        // keeps it at eight characters.
        m.Kludges = {"\x01MSGID: 2:250/1 5e4c000" + std::to_string(n + 1)};
        m.Lines = {std::string("Sample echomail: ") + subjects[n] + ".", "", "Sam"};
        echoes.push_back(m);
    }
    ok = ok && testsupport::WriteJamMessages(tree.MsgsDir() + "tavrin_test", echoes, temp);
    testsupport::JamMessageSpec net;
    net.MailType = 2;
    net.Attribute = 0x1 | 0x4;  // Local, Private
    net.From = "Sam Sysop";
    net.To = "Hub Sysop";
    net.Subject = "Our link";
    // The address of the node with ZIP bundles, so the netmail has a linked node as its
    // destination.
    net.Dest = RecNetAddress{2, 250, 10, 0};
    net.Lines = {"The new echo is up."};
    return ok && testsupport::WriteJamMessages(tree.MsgsDir() + "netmail", {net}, temp);
}

// ImportEchoMail's part: a packet from 2:250/10 waiting in the inbound,
// with two echomails for TAVRIN.TEST and a netmail for the sysop.
bool WriteInboundPacket(const testsupport::DataTree& tree) {
    testsupport::PktHeaderSpec h;
    h.OrigNode = 10;
    h.DestNode = 1;
    h.Password = "SECRET";
    std::vector<testsupport::PktMessageSpec> msgs;
    const char* const subjects[] = {"Greetings from the hub", "Echo rules"};
    for (int n = 0; n < 2; ++n) {
        testsupport::PktMessageSpec m;
        m.From = "Hub Sysop";
        m.To = "All";
        m.Subject = subjects[n];
        // Fixed times, one minute apart: 12:00:00 and 12:01:00. The pattern has room for one digit
        // only.
        m.Date = "18 Feb 20  12:0" + std::to_string(n) + ":00";
        m.Text = testsupport::EchoText("TAVRIN.TEST",
                                       {"\x01MSGID: 2:250/10 6e5d000" + std::to_string(n + 1),
                                        std::string("Tossed from the inbound: ") + subjects[n] + ".", "",
                                        "--- hub", " * Origin: The hub (2:250/10)"},
                                       {"250/10"}, {"250/10"});
        msgs.push_back(m);
    }
    testsupport::PktMessageSpec net;
    net.From = "Hub Sysop";
    net.To = "Sam Sysop";
    net.Subject = "Your link is up";
    net.Date = "18 Feb 20  12:05:00";
    // This text is not made by EchoText and names no area, which makes it a netmail. INTL gives
    // the destination first and then the origin, and each line ends with a carriage return.
    net.Text = "\x01INTL 2:250/1 2:250/10\rWelcome to the network.\r";
    msgs.push_back(net);
    // The path and file name are joined without a separator, so InboundPath has to end in a slash.
    return testsupport::WriteFileBytes(tree.Config.InboundPath.Str() + "5e4c0001.pkt", testsupport::PktBytes(h, msgs));
}

int main(int argc, char** argv) {
    // Tested before the argument count, because --list takes as many base paths as are given.
    if (argc >= 2 && std::string(argv[1]) == "--list") return List(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: keldo_sample_tree <new directory>/ | --list <base path>...\n");
        return 2;
    }
    std::string root = argv[1];
    // The paths below are made by appending names directly to root, so it needs its final slash.
    // The empty test comes first because back() needs at least one character.
    if (root.empty() || root.back() != '/') root += '/';
    testsupport::DataTree tree(root);
    tree.AddUser(1, "Sysop", "Sam Sysop");
    tree.AddUser(2, "alice", "Alice Smith");
    tree.AddUser(3, "carol", "Carol Jones");
    RecUser& gone = tree.AddUser(4, "bob", "Bob Gone");
    // The record stays in the user base, but a deleted user counts as unknown to the purge, which
    // is what the message from bob below shows.
    gone.Flags |= kUserDeleted;

    RecMessageBase& priv = tree.AddMessageBase(1, "private");
    priv.Name.SetClean("Private mail");
    priv.Flags = 0x10;  // messages between unknown names go
    RecMessageBase& general = tree.AddMessageBase(2, "general");
    general.Name.SetClean("General chat");
    general.MaxMsgsAge = 30;
    general.MaxMsgs = 3;
    AddEchoMail(tree);
    // Comes after all bases, nodes and users have been added, since later additions would not be
    // in the files.
    if (!tree.Write()) {
        std::fprintf(stderr, "cannot write the data tree in %s\n", root.c_str());
        return 1;
    }
    const std::string temp = root + "temputil/";
    // The two messages with alice in them stay, since one known name is enough. The one between
    // strangers and the one from the deleted bob to an unknown name are there to be purged.
    bool ok = keldotest::WriteMessages(tree.MsgsDir() + "private",
                                       {Msg("alice", "Sam Sysop", "Hello sysop", DaysAgo(2), true),
                                        Msg("Spammer", "Somebody", "Buy now", DaysAgo(1), true),
                                        Msg("bob", "Nobody", "From a deleted user", DaysAgo(1), true),
                                        Msg("carol", "alice", "Lunch?", DaysAgo(0), true)},
                                       temp);
    // The 30-day limit takes the messages of 45 and 31 days and leaves four. The limit of 3 then
    // removes the oldest of those, from 20 days ago, so both rules have something to do.
    ok = ok && keldotest::WriteMessages(tree.MsgsDir() + "general",
                                        {Msg("alice", "All", "An old thread", DaysAgo(45)),
                                         Msg("carol", "All", "Still old", DaysAgo(31)),
                                         Msg("Sysop", "All", "Welcome", DaysAgo(20)),
                                         Msg("alice", "All", "Re: Welcome", DaysAgo(10)),
                                         Msg("carol", "All", "Weekend", DaysAgo(5)),
                                         Msg("alice", "All", "Re: Weekend", DaysAgo(1))},
                                        temp);
    ok = ok && WriteEchoMail(tree, temp);
    ok = ok && WriteInboundPacket(tree);
    std::string ini = "[General]\r\n"
                      "tavrin_directory=" + root + "tavrin.dat\r\n"
                      "logfile=keldo.log\r\n"
                      "loglevel=3\r\n"
                      "PurgeMessageBases=TRUE\r\n"
                      "ExportEchoMail=TRUE\r\n"
                      "ImportEchoMail=TRUE\r\n";
    ok = ok && testsupport::WriteFileBytes(root + "keldo.ini", ini);
    if (!ok) {
        std::fprintf(stderr, "cannot write the sample messages\n");
        return 1;
    }
    // Prints the directory with its final slash, ready for a script to append file names.
    std::printf("%s\n", root.c_str());
    return 0;
}
