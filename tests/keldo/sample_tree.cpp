// Writes a small sample installation for scripts/sample.sh: a few users,
// two message bases with messages, and keldo.ini with PurgeMessageBases on.
#include <cstdio>
#include <string>
#include <vector>

#include "tests/keldo/jam_fixture.h"
#include "tests/support/datatree.h"
#include "tests/support/tempdir.h"

namespace {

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
    JulianDay jd = DateToJulianDay(today.Year, today.Month, today.Day) - days;
    DateTime d{};
    JulianDayToDate(jd, d.Year, d.Month, d.Day);
    d.Hour = 12;
    return d;
}

}  // namespace

// The live messages of each base, one line each.
int List(int argc, char** argv) {
    for (int i = 2; i < argc; ++i) {
        bool ok = false;
        auto msgs = keldotest::ReadLiveMessages(argv[i], &ok);
        std::printf("%s: %s\n", argv[i], ok ? (std::to_string(msgs.size()) + " live").c_str() : "cannot be opened");
        for (const auto& m : msgs)
            std::printf("  #%-3u %-12s -> %-12s %s%s\n", m.Number, m.From.c_str(), m.To.c_str(), m.Subject.c_str(),
                        (m.Attribute & 0x4u) ? " (private)" : "");
    }
    return 0;
}

int main(int argc, char** argv) {
    if (argc >= 2 && std::string(argv[1]) == "--list") return List(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: keldo_sample_tree <new directory>/ | --list <base path>...\n");
        return 2;
    }
    std::string root = argv[1];
    if (root.empty() || root.back() != '/') root += '/';
    testsupport::DataTree tree(root);
    tree.AddUser(1, "Sysop", "Sam Sysop");
    tree.AddUser(2, "alice", "Alice Smith");
    tree.AddUser(3, "carol", "Carol Jones");
    RecUser& gone = tree.AddUser(4, "bob", "Bob Gone");
    gone.Flags |= kUserDeleted;

    RecMessageBase& priv = tree.AddMessageBase(1, "private");
    priv.Name.SetClean("Private mail");
    priv.Flags = 0x10;  // messages between unknown names go
    RecMessageBase& general = tree.AddMessageBase(2, "general");
    general.Name.SetClean("General chat");
    general.MaxMsgsAge = 30;
    general.MaxMsgs = 3;
    if (!tree.Write()) {
        std::fprintf(stderr, "cannot write the data tree in %s\n", root.c_str());
        return 1;
    }
    const std::string temp = root + "temputil/";
    bool ok = keldotest::WriteMessages(tree.MsgsDir() + "private",
                                       {Msg("alice", "Sam Sysop", "Hello sysop", DaysAgo(2), true),
                                        Msg("Spammer", "Somebody", "Buy now", DaysAgo(1), true),
                                        Msg("bob", "Nobody", "From a deleted user", DaysAgo(1), true),
                                        Msg("carol", "alice", "Lunch?", DaysAgo(0), true)},
                                       temp);
    ok = ok && keldotest::WriteMessages(tree.MsgsDir() + "general",
                                        {Msg("alice", "All", "An old thread", DaysAgo(45)),
                                         Msg("carol", "All", "Still old", DaysAgo(31)),
                                         Msg("Sysop", "All", "Welcome", DaysAgo(20)),
                                         Msg("alice", "All", "Re: Welcome", DaysAgo(10)),
                                         Msg("carol", "All", "Weekend", DaysAgo(5)),
                                         Msg("alice", "All", "Re: Weekend", DaysAgo(1))},
                                        temp);
    std::string ini = "[General]\r\n"
                      "tavrin_directory=" + root + "tavrin.dat\r\n"
                      "logfile=keldo.log\r\n"
                      "loglevel=3\r\n"
                      "PurgeMessageBases=TRUE\r\n";
    ok = ok && testsupport::WriteFileBytes(root + "keldo.ini", ini);
    if (!ok) {
        std::fprintf(stderr, "cannot write the sample messages\n");
        return 1;
    }
    std::printf("%s\n", root.c_str());
    return 0;
}
