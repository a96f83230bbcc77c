// ExportEchoMail over a seeded corpus: bases of 1,000 new local messages
// of about 2 KB each, every base linked to two nodes, one of them taking
// its mail in ZIP bundles. The process runs in-process as keldo runs it.
//
// Reported per size (2 and 20 bases, 2,000 and 20,000 messages; 0 bases
// gives the fixed cost of a run, fixed_ms):
//   export/msg    the process without the archiver: scan, packets, Sent
//                 marks, export marks, bundling moves and flow files
//   cpu/msg       the same in this process's CPU time
//   zip/msg       the archiver's own wall time (a timing wrapper around zip)
//   copy/msg      reading the same base files and writing the same packet
//                 bytes with plain buffered file copies
//   ratio         export / copy, the figure that carries across machines
//   msgs/s        messages scanned and written per second without the archiver
//
//   build/normal/bench/echomail/export_bench
#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bbs/data/config.h"
#include "bbs/data/records.h"
#include "bbs/jam/jam.h"
#include "bbs/jam/openbase.h"
#include "bbs/echomail/export.h"
#include "bbs/pkt/kludges.h"
#include "keldo/export_echomail.h"
#include "keldo/program.h"
#include "lib/files/files.h"
#include "lib/platform/process.h"

namespace {

constexpr int kMessagesPerBase = 1000;

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// This process's CPU time (an archiver's is its child's): the figure a
// machine busy with other work changes least.
double CpuSeconds() { return static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }

template <typename Rec>
void WriteRecords(const std::string& path, const std::vector<Rec>& recs) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!recs.empty()) std::fwrite(recs.data(), sizeof(Rec), recs.size(), f);
    std::fclose(f);
}

void WriteText(const std::string& path, const std::string& text) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
}

std::int64_t Bytes(const std::string& path) {
    FsInfo info;
    return FsStat(path, info, true) == IoOk ? info.Size : 0;
}

// A tree of `bases` echomail bases with their messages, two nodes.
struct Corpus {
    std::string Root;
    int Bases;

    Corpus(int bases) : Bases(bases) {
        Root = "/tmp/zbl-export-bench-" + std::to_string(bases) + "/";
        RemoveTree(Root);
        for (const char* d : {"data/", "msgs/", "semaphore/", "outbound/", "temputil/", "logs/"})
            CreateDirPath(Root + d);
        // The archiver's wall time goes to a file of its own (bash's clock:
        // no further process started to read it).
        WriteText(Root + "zip-timed.sh",
                  "s=$EPOCHREALTIME; zip -q -j \"$1\" \"$2\"; rc=$?; echo \"$s $EPOCHREALTIME\" >> \"$0.times\"; "
                  "exit $rc\n");
        Config = RecConfig{};
        Config.Version.SetClean("1.12 A44");
        Config.SystemPath.SetClean(Root);
        Config.DataPath.SetClean(Root + "data/");
        Config.MsgsPath.SetClean(Root + "msgs/");
        Config.LogsPath.SetClean(Root + "logs/");
        Config.SemaphorePath.SetClean(Root + "semaphore/");
        Config.OutboundPath.SetClean(Root + "outbound/");
        Config.NetAddress[0] = RecNetAddress{2, 250, 1, 0};
        Config.NetDomain[0].SetClean("fidonet");
        Config.NetDefaultZone[0] = 1;
        ::TempDir = Root + "temputil/";

        RecArchive zip{};
        zip.OS = kArchiveOSAny;
        zip.Active = 1;
        zip.Ext.SetClean("ZIP");
        zip.Pack.SetClean("bash " + Root + "zip-timed.sh %1 %2");
        WriteRecords(Root + "data/archive.dat", std::vector<RecArchive>{zip});

        std::vector<RecEchoNode> nodes(2);
        for (int i = 0; i < 2; ++i) {
            nodes[i].Index = i + 1;
            nodes[i].Active = 1;
            nodes[i].Address = RecNetAddress{2, 250, static_cast<std::uint16_t>(10 * (i + 1)), 0};
            nodes[i].Domain.SetClean("fidonet");
        }
        nodes[1].ArchiveType.SetClean("ZIP");
        WriteRecords(Root + "data/echonode.dat", nodes);

        std::vector<RecMessageBase> recs;
        std::string body;
        for (int line = 0; line < 26; ++line) body += "Line " + std::to_string(line) + " " + std::string(70, 'a' + line % 26) + "\r";
        for (int b = 0; b < bases; ++b) {
            RecMessageBase base{};
            base.Index = static_cast<std::uint16_t>(b + 1);
            base.Name.SetClean("Echo " + std::to_string(b));
            base.FileName.SetClean("echo" + std::to_string(b));
            base.Path.SetClean(Root + "msgs/");
            base.EchoTag.SetClean("BENCH.ECHO" + std::to_string(b));
            base.NetType = kNetTypeEchomail;
            base.NetAddress = 1;
            recs.push_back(base);
            WriteText(Root + "msgs/echo" + std::to_string(b) + ".lnk", std::string("\x01\0\0\0\x02\0\0\0", 8));
            std::unique_ptr<TJamBase> jam;
            OpenMessageBase(jam, base, ::TempDir, true);
            for (int n = 0; n < kMessagesPerBase; ++n) {
                jam->StartNewMessage();
                jam->SetMailType(JamMailType::Echo);
                jam->SetLocal(true);
                jam->SetFrom("Sysop");
                jam->SetTo("All");
                jam->SetSubject("Benchmark message " + std::to_string(n));
                jam->SetOrigAddress(Config.NetAddress[0]);
                jam->AddControlLine("\x01MSGID: 2:250/1 " + std::to_string(10000000 + b * kMessagesPerBase + n));
                jam->AddText(body);
                jam->WriteMessage(-1);
            }
            jam->Close();
        }
        WriteRecords(Root + "data/mbases.dat", recs);
    }
    ~Corpus() { RemoveTree(Root); }

    std::int64_t BaseBytes() const {
        std::int64_t n = 0;
        for (int b = 0; b < Bases; ++b)
            for (const char* ext : {".jhr", ".jdt", ".jdx"}) n += Bytes(Root + "msgs/echo" + std::to_string(b) + ext);
        return n;
    }
    // The archiver's wall time so far, in seconds.
    double ZipSeconds() const {
        double s = 0;
        std::FILE* f = std::fopen((Root + "zip-timed.sh.times").c_str(), "r");
        if (!f) return 0;
        double start = 0, end = 0;
        while (std::fscanf(f, "%lf %lf", &start, &end) == 2) s += end - start;
        std::fclose(f);
        return s;
    }
    // The run left one bundle and one packet, each listed in a flow file.
    bool Sent() const {
        int bundles = 0, packets = 0;
        for (const auto& name : ListPlainFiles(Root + "outbound/")) {
            const std::string ext = ExtractExt(name);
            if (ext == "pkt") ++packets;
            else if (ext.size() == 3 && ext.substr(1) != "lo") ++bundles;
        }
        return bundles >= 1 && packets >= 1;
    }
    // Bytes of the packets the run wrote: the unpacked node's packets, and
    // the same again packed for the other.
    std::int64_t PacketBytes() const {
        std::int64_t n = 0;
        for (const auto& name : ListPlainFiles(Root + "outbound/"))
            if (name.size() > 4 && name.substr(name.size() - 4) == ".pkt") n += Bytes(Root + "outbound/" + name);
        return 2 * n;
    }
};

// Reading the base files and writing the packet bytes, plainly.
double PlainCopySeconds(const Corpus& c, std::int64_t packetBytes) {
    const auto t0 = Clock::now();
    std::vector<char> buf(16384);
    for (int b = 0; b < c.Bases; ++b)
        for (const char* ext : {".jhr", ".jdt", ".jdx"}) {
            std::FILE* f = std::fopen((c.Root + "msgs/echo" + std::to_string(b) + ext).c_str(), "rb");
            while (std::fread(buf.data(), 1, buf.size(), f) > 0) {
            }
            std::fclose(f);
        }
    const std::string out = c.Root + "copy.out";
    std::FILE* f = std::fopen(out.c_str(), "wb");
    for (std::int64_t left = packetBytes; left > 0; left -= static_cast<std::int64_t>(buf.size()))
        std::fwrite(buf.data(), 1, static_cast<std::size_t>(std::min<std::int64_t>(left, buf.size())), f);
    std::fclose(f);
    const auto t1 = Clock::now();
    RemoveFile(out);
    return Seconds(t0, t1);
}

void BM_ExportEchoMail(benchmark::State& state) {
    const int bases = static_cast<int>(state.range(0));
    const double messages = static_cast<double>(bases) * kMessagesPerBase;
    double exportSec = 0, exportCpu = 0, zipSec = 0, copySec = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto corpus = std::make_unique<Corpus>(bases);
        state.ResumeTiming();
        const auto t0 = Clock::now();
        const double c0 = CpuSeconds();
        ExportEchoMail();
        exportCpu += CpuSeconds() - c0;
        const auto t1 = Clock::now();
        state.PauseTiming();
        if (bases > 0 && !corpus->Sent()) {
            state.SkipWithError("the run left no bundle and packet in the outbound");
            break;
        }
        const double zip = corpus->ZipSeconds();
        zipSec += zip;
        exportSec += Seconds(t0, t1) - zip;
        copySec += PlainCopySeconds(*corpus, corpus->PacketBytes());
        corpus.reset();
        state.ResumeTiming();
    }
    const double runs = static_cast<double>(state.iterations());
    if (bases == 0) {
        // A run with nothing to send: what every run costs before its first message.
        state.counters["fixed_ms"] = exportSec / runs * 1e3;
        return;
    }
    state.counters["export/msg_us"] = exportSec / runs / messages * 1e6;
    state.counters["cpu/msg_us"] = exportCpu / runs / messages * 1e6;
    state.counters["zip/msg_us"] = zipSec / runs / messages * 1e6;
    state.counters["copy/msg_us"] = copySec / runs / messages * 1e6;
    state.counters["ratio"] = exportSec / copySec;
    state.counters["msgs/s"] = messages * runs / exportSec;
}

BENCHMARK(BM_ExportEchoMail)->Arg(0)->Arg(2)->Arg(20)->Iterations(3)->Unit(benchmark::kMillisecond);

// The parts of one message's export, over one base of the corpus: the walk
// with its header reads, then also the lines built, or the message written
// for both nodes (lines included), or its Sent attribute set.
enum Part { kWalk = 0, kLines = 1, kExport = 2, kSent = 3 };

void BM_ExportParts(benchmark::State& state) {
    Corpus corpus(1);
    RecMessageBase base{};
    std::FILE* f = std::fopen((corpus.Root + "data/mbases.dat").c_str(), "rb");
    std::fread(&base, sizeof base, 1, f);
    std::fclose(f);
    TEchoMailLinks links;
    LoadEchoMailLinks(links, "0a0b0c0d", {});
    TEchoMailWriter writer(::TempDir, {});
    const TBaseLinks baseLinks = ReadBaseLinks(base);
    TZBLStringList lines, extra;
    extra.Add("250/10");
    extra.Add("250/20");
    std::int64_t n = 0;
    for (auto _ : state) {
        std::unique_ptr<TJamBase> jam;
        OpenMessageBase(jam, base, ::TempDir, false);
        for (jam->SeekMessage(1); jam->MessageFound(); jam->NextLiveMessage()) {
            jam->ReadHeader();
            ++n;
            if (state.range(0) == kLines) BuildMessageLines(base, *jam, lines, &extra);
            if (state.range(0) == kExport) ExportMessage(Config.NetAddress[0], base, *jam, links, writer, &baseLinks);
            if (state.range(0) == kSent) {
                jam->SetSent(true);
                jam->RewriteHeader();
            }
        }
        jam->Close();
        CloseLinkPackets(links);
        for (auto& link : links) {
            for (const auto& p : link.Packets) RemoveFile(::TempDir + p.FileName);
            link.Packets.clear();
        }
    }
    state.SetItemsProcessed(n);
}

BENCHMARK(BM_ExportParts)->Arg(kWalk)->Arg(kLines)->Arg(kExport)->Arg(kSent)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
