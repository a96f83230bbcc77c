// Writes the sample installation that scripts/sample-borthen.sh runs
// borthen on: one QWK network whose hub is a local FTP server, a network
// base with three new messages, and the hub's QWK packet with two.
//   borthen_sample_tree ROOT/              the tree and the hub's home
//   borthen_sample_tree --port ROOT/ PORT  qwknet.dat for the hub's port
//   borthen_sample_tree --list BASEPATH    the messages of a base
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bbs/data/config.h"
#include "tests/bbs/qwk/qwk_fixture.h"
#include "tests/borthen/borthen_run.h"

namespace {

int List(const std::string& base) {
    for (const qwktest::Stored& s : qwktest::ReadMessages(base)) {
        std::printf("  #%u %-12s -> %-6s %-28s %s%s\n", s.Number, s.From.c_str(), s.To.c_str(), s.Subject.c_str(),
                    s.Sent() ? "[sent]" : "[new]",
                    s.Kludges.empty() || s.Kludges[0].rfind("QSRC", 0) != 0 ? "" : " (from the hub)");
    }
    return 0;
}

borthentest::QwkTree SampleTree(const std::string& root) {
    borthentest::QwkTree t(root);
    t.Nets.resize(1);
    t.Nets[0].Name.SetClean("Sample Hub");
    return t;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--list") return List(argv[2]);
    if (argc == 4 && std::string(argv[1]) == "--port") {
        borthentest::QwkTree t = SampleTree(argv[2]);
        return t.Write(std::atoi(argv[3])) ? 0 : 1;
    }
    if (argc != 2) {
        std::fprintf(stderr, "usage: borthen_sample_tree ROOT/ | --port ROOT/ PORT | --list BASEPATH\n");
        return 2;
    }
    borthentest::QwkTree t = SampleTree(argv[1]);
    if (!t.Write(21)) return 1;
    Config = t.Tree.Config;
    NativeConfigPaths(Config);
    std::vector<qwktest::Msg> local(3);
    const char* subjects[] = {"Hello network", "Meeting on Friday", "Re: Hello network"};
    for (int i = 0; i < 3; ++i) {
        local[i].From = i == 1 ? "Sam Sysop" : "Alice Smith";
        local[i].Subject = subjects[i];
        local[i].Lines = {"A message written on the sample BBS.", "", "Bye."};
    }
    qwktest::PostMessages(t.BasePath(1), local);
    testsupport::QwkTestMessage a, b;
    for (auto* m : {&a, &b}) {
        m->Conference = 7;
        m->Number = "7";
        m->To = "All";
        m->Lines = {"Greetings from the hub."};
    }
    a.From = "Hub Carol";
    a.Subject = "Welcome to the network";
    b.From = "Hub Dave";
    b.Subject = "Re: Hello network";
    return borthentest::WriteHubQwk(t.HubHome(t.Nets[0]) + "HUBONE.qwk", {a, b}) ? 0 : 1;
}
