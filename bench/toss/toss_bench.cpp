// ImportEchoMail end to end: the built keldo tosses a seeded corpus of
// echomail (about 2 KB a message, 200 messages a packet, 20 areas, one
// message in 50 a copy of an earlier one in a later packet) from its
// inbound into 20 fresh JAM bases, as cron would run it.
//
// Each size (2,000 and 20,000 messages; 0 gives the fixed cost of a run,
// fixed_ms: process start, configuration, the dupe ring) runs with every
// message's area drawn at random (/1) and with areas in runs of 20 (/20),
// as an uplink that exports base by base sends them. Reported:
//   toss/msg      wall time of the run less the fixed cost, per message
//   cpu/msg       keldo's own CPU time (user + system) less the fixed cost
//   copy/msg      reading every packet and writing its bytes into a new
//                 file on the same disk, per message
//   ratio         toss / copy, the figure that carries across machines
//   msgs/s        messages tossed per second (wall, fixed cost left out)
// BM_TossSyscalls runs the same under `strace -c -f` once per size and
// reports the system calls per message, the fixed run's calls left out.
//
//   build/normal/bench/toss/toss_bench
//   build/normal/bench/toss/toss_bench --write-corpus 20000 [RUNS]   (tree only)
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bbs/data/records.h"
#include "bbs/jam/jam.h"
#include "bbs/jam/openbase.h"
#include "lib/files/files.h"
#include "lib/platform/process.h"
#include "tests/support/datatree.h"
#include "tests/support/pktbuild.h"

namespace {

constexpr int kAreas = 20;
constexpr int kPerPacket = 200;
constexpr int kDupeEvery = 50;  // 2 %
constexpr unsigned kSeed = 15;

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

void WriteText(const std::string& path, const std::string& text) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return;
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
}

std::string ReadText(const std::string& path) {
    std::string out;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return out;
    char buf[16384];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    std::fclose(f);
    return out;
}

const RecNetAddress kOwn{2, 250, 1, 0};
const RecNetAddress kUplink{2, 250, 10, 0};
const char* const kPassword = "BENCH";

const char* const kWords[] = {"echo",  "mail",   "packet", "node",   "system", "message", "reply", "thread",
                              "sysop", "origin", "path",   "seen",   "toss",   "bundle",  "route", "link",
                              "net",   "zone",   "point",  "poll",   "modem",  "binkp",   "queue", "area"};

// One packed message of about 2 KB for the area, from the uplink.
std::string PackedMessage(std::mt19937& rng, int serial, int area) {
    testsupport::PktMessageSpec m;
    m.OrigNode = kUplink.Node;
    m.OrigNet = kUplink.Net;
    m.DestNode = kOwn.Node;
    m.DestNet = kOwn.Net;
    const unsigned s = static_cast<unsigned>(serial);
    char date[32] = {};
    std::snprintf(date, sizeof date, "%02u Feb 20  %02u:%02u:%02u", 1 + s % 28, s / 3600 % 24, s / 60 % 60, s % 60);
    m.Date = date;
    m.From = "Writer " + std::to_string(rng() % 500);
    m.Subject = "Topic " + std::to_string(serial);
    char msgid[40];
    std::snprintf(msgid, sizeof msgid, "\x01MSGID: 2:250/10 %08x", 0x5e000000u + s);
    std::vector<std::string> body{msgid, "\x01TID: bench 1"};
    for (std::size_t size = 0; size < 1850;) {
        std::string line;
        while (line.size() < 70) {
            if (!line.empty()) line += ' ';
            line += kWords[rng() % (sizeof kWords / sizeof kWords[0])];
        }
        size += line.size() + 1;
        body.push_back(std::move(line));
    }
    body.push_back("--- bench");
    body.push_back(" * Origin: Benchmark uplink (2:250/10)");
    m.Text = testsupport::EchoText("BENCH.ECHO" + std::to_string(area), body, {"250/1 10"}, {"250/10"});
    return testsupport::PktMessageBytes(m);
}

// A tree with 20 empty echomail bases linked to the uplink, and an inbound
// holding `messages` messages in packets of 200.
struct Corpus {
    std::string Root;
    int Messages;
    int Dupes = 0;

    // runs: how many messages of one area follow each other (1: every
    // message's area drawn at random, as a hub's passed-on mail comes).
    Corpus(int messages, int runs) : Messages(messages) {
        Root = "/tmp/zbl-toss-bench-" + std::to_string(messages) + "/";
        RemoveTree(Root);
        CreateDirPath(Root);
        testsupport::DataTree tree(Root);
        tree.Config.NetAddress[0] = kOwn;
        tree.AddUser(1, "Sysop", "Bench Sysop");
        tree.AddEchoNode(1, kUplink).PacketPassword.SetClean(kPassword);
        for (int a = 0; a < kAreas; ++a)
            tree.AddMessageBase(static_cast<std::uint16_t>(a + 1), "echo" + std::to_string(a),
                                "BENCH.ECHO" + std::to_string(a), kNetTypeEchomail);
        tree.Write();
        CreateDirPath(Root + "temputil/");
        CreateDirPath(Root + "copy/");
        for (const RecMessageBase& base : tree.MessageBases) {
            WriteText(Root + "msgs/" + base.FileName.Str() + ".lnk", std::string("\x01\0\0\0", 4));
            std::unique_ptr<TJamBase> jam;
            OpenMessageBase(jam, base, Root + "temputil/", true);
            if (jam) jam->Close();
        }
        WriteText(Root + "keldo.ini", "[General]\r\ntavrin_directory=" + Root + "tavrin.dat\r\nlogfile=keldo.log\r\n"
                                      "logcache=TRUE\r\nImportEchoMail=TRUE\r\n");

        // The packets, named in order. A dupe repeats a message of an
        // earlier packet byte for byte.
        std::mt19937 rng(kSeed);
        std::vector<std::string> earlier;
        testsupport::PktHeaderSpec h;
        h.OrigNode = kUplink.Node;
        h.OrigNet = kUplink.Net;
        h.DestNode = kOwn.Node;
        h.DestNet = kOwn.Net;
        h.Year = 2020;
        h.Month = 1;
        h.Day = 18;
        h.Password = kPassword;
        const std::string header = testsupport::PktHeaderBytes(h);
        int serial = 0;
        int area = 0;
        for (int p = 0; p * kPerPacket < messages; ++p) {
            std::string pkt = header;
            std::vector<std::string> mine;
            for (int i = 0; i < kPerPacket && p * kPerPacket + i < messages; ++i) {
                const int n = p * kPerPacket + i;
                if (n % kDupeEvery == kDupeEvery - 1 && !earlier.empty()) {
                    pkt += earlier[rng() % earlier.size()];
                    ++Dupes;
                    continue;
                }
                if (runs <= 1 || n % runs == 0) area = static_cast<int>(rng() % kAreas);
                std::string m = PackedMessage(rng, ++serial, area);
                pkt += m;
                mine.push_back(std::move(m));
            }
            pkt += std::string(2, '\0');
            char name[32];
            std::snprintf(name, sizeof name, "5e%06x.pkt", p);
            WriteText(Root + "inbound/" + name, pkt);
            for (auto& m : mine) earlier.push_back(std::move(m));
        }
    }
    // ZBL_BENCH_KEEP keeps the last tree for a look (strace, perf).
    ~Corpus() {
        if (!std::getenv("ZBL_BENCH_KEEP")) RemoveTree(Root);
    }

    std::vector<std::string> Packets() const { return ListPlainFiles(Root + "inbound/"); }

    // Messages now in the bases.
    std::int64_t Stored() const {
        std::int64_t n = 0;
        for (int a = 0; a < kAreas; ++a) {
            std::unique_ptr<TJamBase> jam;
            if (OpenMessageBasePath(jam, Root + "msgs/echo" + std::to_string(a), Root + "temputil/", false) != 0 ||
                !jam)
                continue;
            n += jam->ActiveMessages();
            jam->Close();
        }
        return n;
    }
};

// Reading every packet and writing its bytes into a new file beside.
double CopySeconds(const Corpus& c) {
    const std::vector<std::string> packets = c.Packets();
    const auto t0 = Clock::now();
    std::vector<char> buf(65536);
    for (const std::string& name : packets) {
        std::FILE* in = std::fopen((c.Root + "inbound/" + name).c_str(), "rb");
        std::FILE* out = std::fopen((c.Root + "copy/" + name).c_str(), "wb");
        if (!in || !out) return 0;
        std::size_t n;
        while ((n = std::fread(buf.data(), 1, buf.size(), in)) > 0) std::fwrite(buf.data(), 1, n, out);
        std::fclose(in);
        std::fclose(out);
    }
    const auto t1 = Clock::now();
    for (const std::string& name : packets) RemoveFile(c.Root + "copy/" + name);
    return Seconds(t0, t1);
}

struct KeldoRun {
    int ExitCode = -1;
    double Wall = 0;
    double Cpu = 0;  // user + system of keldo
};

double ParseMinSec(const char* text) {
    int m = 0;
    double s = 0;
    return std::sscanf(text, "%dm%lfs", &m, &s) == 2 ? m * 60 + s : 0;
}

// Runs keldo in the corpus; prefix wraps the program (strace).
KeldoRun RunKeldo(const Corpus& c, const std::string& prefix = "") {
    const std::string times = c.Root + "times.txt";
    const std::string script = "TZ=UTC " + prefix + ShellQuote(ZBL_KELDO_PROGRAM) +
                               " -NOSCREEN; rc=$?; times > " + ShellQuote(times) + "; exit $rc";
    ChildOptions options;
    options.WorkDir = c.Root;
    KeldoRun r;
    const auto t0 = Clock::now();
    r.ExitCode = RunChildShell("bash -c " + ShellQuote(script), options);
    r.Wall = Seconds(t0, Clock::now());
    // The second line of `times`: the children's user and system time.
    const std::string t = ReadText(times);
    const std::size_t nl = t.find('\n');
    if (nl != std::string::npos) {
        char user[32] = {}, sys[32] = {};
        if (std::sscanf(t.c_str() + nl + 1, "%31s %31s", user, sys) == 2) r.Cpu = ParseMinSec(user) + ParseMinSec(sys);
    }
    return r;
}

// Whether the run tossed the corpus: packets gone, every message stored
// once but the dupes.
bool Tossed(const Corpus& c, std::string& why) {
    if (!c.Packets().empty()) {
        why = std::to_string(c.Packets().size()) + " packets left in the inbound";
        return false;
    }
    const std::int64_t stored = c.Stored();
    if (stored != c.Messages - c.Dupes) {
        why = std::to_string(stored) + " messages stored, " + std::to_string(c.Messages - c.Dupes) + " expected";
        return false;
    }
    return true;
}

struct Fixed {
    double Wall = 0, Cpu = 0;
    std::int64_t Calls = 0;
};
Fixed g_fixed;

void BM_Toss(benchmark::State& state) {
    const int messages = static_cast<int>(state.range(0));
    double wall = 0, cpu = 0, copy = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto corpus = std::make_unique<Corpus>(messages, static_cast<int>(state.range(1)));
        copy += CopySeconds(*corpus);
        state.ResumeTiming();
        const KeldoRun r = RunKeldo(*corpus);
        state.PauseTiming();
        std::string why;
        if (r.ExitCode != 0 || (messages > 0 && !Tossed(*corpus, why))) {
            state.SkipWithError(("keldo exit " + std::to_string(r.ExitCode) + "; " + why).c_str());
            break;
        }
        wall += r.Wall;
        cpu += r.Cpu;
        corpus.reset();
        state.ResumeTiming();
    }
    const double runs = static_cast<double>(state.iterations());
    if (messages == 0) {
        g_fixed.Wall = wall / runs;
        g_fixed.Cpu = cpu / runs;
        state.counters["fixed_ms"] = g_fixed.Wall * 1e3;
        state.counters["fixed_cpu_ms"] = g_fixed.Cpu * 1e3;
        return;
    }
    const double toss = wall / runs - g_fixed.Wall;
    state.counters["toss/msg_us"] = toss / messages * 1e6;
    state.counters["cpu/msg_us"] = (cpu / runs - g_fixed.Cpu) / messages * 1e6;
    state.counters["copy/msg_us"] = copy / runs / messages * 1e6;
    state.counters["ratio"] = toss / (copy / runs);
    state.counters["msgs/s"] = messages / toss;
}

// Second argument: the area runs (1 mixed, 20 in runs of twenty).
BENCHMARK(BM_Toss)
    ->Args({0, 1})
    ->Args({2000, 1})
    ->Args({20000, 1})
    ->Args({2000, 20})
    ->Args({20000, 20})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

// The "calls" column of strace's "total" line.
std::int64_t TotalCalls(const std::string& summary) {
    const std::size_t at = summary.rfind(" total");
    if (at == std::string::npos) return -1;
    const std::size_t start = summary.rfind('\n', at);
    double pct = 0, secs = 0;
    long long usecs = 0, calls = 0;
    if (std::sscanf(summary.c_str() + (start == std::string::npos ? 0 : start + 1), "%lf %lf %lld %lld", &pct,
                    &secs, &usecs, &calls) != 4)
        return -1;
    return calls;
}

void BM_TossSyscalls(benchmark::State& state) {
    const int messages = static_cast<int>(state.range(0));
    std::int64_t calls = 0;
    std::string top;
    for (auto _ : state) {
        state.PauseTiming();
        auto corpus = std::make_unique<Corpus>(messages, static_cast<int>(state.range(1)));
        const std::string out = corpus->Root + "strace.txt";
        state.ResumeTiming();
        const KeldoRun r = RunKeldo(*corpus, "strace -c -f -o " + ShellQuote(out) + " ");
        state.PauseTiming();
        std::string why;
        if (r.ExitCode != 0 || (messages > 0 && !Tossed(*corpus, why))) {
            state.SkipWithError(("keldo under strace exit " + std::to_string(r.ExitCode) + "; " + why).c_str());
            break;
        }
        const std::string summary = ReadText(out);
        calls = TotalCalls(summary);
        if (calls < 0) {
            state.SkipWithError("no strace summary (is strace installed?)");
            break;
        }
        if (std::getenv("ZBL_BENCH_STRACE")) std::fprintf(stderr, "%d messages:\n%s\n", messages, summary.c_str());
        corpus.reset();
        state.ResumeTiming();
    }
    if (messages == 0) {
        g_fixed.Calls = calls;
        state.counters["fixed_calls"] = static_cast<double>(calls);
        return;
    }
    state.counters["calls"] = static_cast<double>(calls);
    state.counters["calls/msg"] = static_cast<double>(calls - g_fixed.Calls) / messages;
}

BENCHMARK(BM_TossSyscalls)
    ->Args({0, 1})
    ->Args({2000, 1})
    ->Args({20000, 1})
    ->Args({20000, 20})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

// "--write-corpus N [RUNS]" only writes the tree of N messages and keeps it, for
// running keldo in it by hand under strace or perf.
int main(int argc, char** argv) {
    if ((argc == 3 || argc == 4) && std::string(argv[1]) == "--write-corpus") {
        setenv("ZBL_BENCH_KEEP", "1", 1);
        Corpus c(std::atoi(argv[2]), argc == 4 ? std::atoi(argv[3]) : 1);
        std::printf("%s\n", c.Root.c_str());
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
