// Building a REP from a network base and importing a hub's QWK packet,
// per message, at two sizes. Each run works on a seeded corpus in a fresh
// directory under /tmp.
//   build/normal/bench/qwk/qwk_bench
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>

#include "bbs/data/config.h"
#include "bbs/jam/jam.h"
#include "bbs/jam/openbase.h"
#include "bbs/qwk/qwkengine.h"
#include "lib/files/files.h"

namespace {

// Prepares a throwaway BBS tree and times a QWK engine against it in both directions. Tree fills
// the global Config and writes a two-record mbases.dat, and FillBase then puts n messages into the
// network base. The build benchmark exports that base over and over, turning the export pointers
// back between passes. The import benchmark exports once, keeps the packet in memory and feeds it
// to a base whose files are deleted before each pass. Since Config is global, a Tree has to stay
// the latest one made for as long as an engine uses it.
struct Tree {
    std::string Root;
    std::string Work;
    RecMessageBase Base{};

    explicit Tree(const std::string& name) {
        Root = "/tmp/zbl-qwk-bench-" + std::to_string(::getpid()) + "-" + name + "/";
        RemoveTree(Root);
        Work = Root + "tempqwk/";
        for (const char* d : {"data/", "msgs/", "semaphore/", "tempqwk/"}) CreateDirPath(Root + d);
        // Config outlives a Tree, so it is emptied first; otherwise settings from the previous
        // benchmark's tree would carry over.
        Config = RecConfig{};
        Config.Version.SetClean("1.12 A44");
        Config.SystemPath.SetClean(Root);
        Config.DataPath.SetClean(Root + "data/");
        Config.SemaphorePath.SetClean(Root + "semaphore/");
        Config.NetAddress[0] = RecNetAddress{2, 250, 1, 0};
        RecMessageBase first{};
        first.Index = 1;
        first.FileName.SetClean("local");
        first.Path.SetClean(Root + "msgs/");
        // The network base starts as a copy of the local one and so shares its msgs/ path; only
        // the fields set below differ.
        Base = first;
        Base.Index = 2;
        Base.FileName.SetClean("network");
        Base.NetType = kNetTypeEchomail;
        Base.NetAddress = 1;
        // Same network number as in HubUser(), which ties the engine's user to this base.
        Base.QwkNetwork = 1;
        Base.QwkConference = 7;
        std::FILE* f = std::fopen((Root + "data/mbases.dat").c_str(), "wb");
        std::fwrite(&first, sizeof first, 1, f);
        std::fwrite(&Base, sizeof Base, 1, f);
        std::fclose(f);
    }
    ~Tree() { RemoveTree(Root); }
    std::string BasePath() const { return Root + "msgs/network"; }
};

RecUser HubUser() {
    RecUser u{};
    u.Handle.SetClean("hublogin");
    u.QwkNetwork = 1;
    return u;
}

// n messages of 3 to 20 lines of up to 70 characters, seeded.
void FillBase(const Tree& t, int n) {
    // The fixed seed gives every run the same text, so timings compare like with like.
    std::mt19937 gen(1234);
    std::unique_ptr<TJamBase> jam;
    OpenMessageBasePath(jam, t.BasePath(), t.Work, true);
    for (int i = 0; i < n; ++i) {
        jam->StartNewMessage();
        jam->SetMailType(JamMailType::Echo);
        jam->SetLocal(true);
        jam->SetFrom("Sender " + std::to_string(i % 97));
        jam->SetTo("All");
        jam->SetSubject("Subject number " + std::to_string(i));
        jam->AddControlLine("\x01MSGID: 2:250/1 " + std::to_string(10000000 + i));
        // A draw of 35 leaves 35 % 18 = 17 and so gives 20 lines, the maximum.
        const int lines = 3 + static_cast<int>(gen() % 18);
        for (int l = 0; l < lines; ++l) jam->AddTextLine(std::string(10 + gen() % 61, static_cast<char>('a' + l % 26)));
        jam->WriteMessage(-1);
    }
    jam->Close();
}

void BM_BuildRep(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    Tree t("build");
    FillBase(t, n);
    for (auto _ : state) {
        TQWKEngine e(t.Work, "HUBNET", HubUser(), 999);
        e.NetworkMode = true;
        if (!e.CreatePacket(true) || e.MsgCount != n) state.SkipWithError("packet not built");
        state.PauseTiming();
        // Left untimed. Without it the next pass would not start from the same export position,
        // and the MsgCount check expects n every time.
        e.ResetExportPointers();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * n);
}

void BM_ImportQwk(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    Tree t("import");
    FillBase(t, n);
    std::string packet;
    {
        TQWKEngine e(t.Work, "HUBNET", HubUser(), 999);
        e.NetworkMode = true;
        e.CreatePacket(true);
        std::FILE* f = std::fopen((t.Work + "HUBNET.msg").c_str(), "rb");
        char buf[65536];
        std::size_t got = 0;
        while ((got = std::fread(buf, 1, sizeof buf, f)) > 0) packet.append(buf, got);
        std::fclose(f);
    }
    for (auto _ : state) {
        state.PauseTiming();
        // Removes what the previous pass imported, so every pass writes into a base that starts
        // without messages.
        for (const char* ext : {".jhr", ".jdt", ".jdx", ".jlr"}) RemoveFile(t.BasePath() + ext);
        // Written afresh each time, so a pass does not depend on what the import before it left in
        // the work directory.
        std::FILE* f = std::fopen((t.Work + "messages.dat").c_str(), "wb");
        std::fwrite(packet.data(), 1, packet.size(), f);
        std::fclose(f);
        state.ResumeTiming();
        TQWKEngine e(t.Work, "HUBNET", HubUser(), 999);
        e.NetworkMode = true;
        if (!e.ProcessPacket(true) || e.Imported != n) state.SkipWithError("packet not imported");
    }
    state.SetItemsProcessed(state.iterations() * n);
}

}  // namespace

BENCHMARK(BM_BuildRep)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImportQwk)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
