// The packet reader over a seeded packet of echomail messages of about
// 2 KB each (an AREA line, kludges, 25 lines of text, SEEN-BY and PATH),
// at two sizes: the cost per message should not grow with the packet.
//
//   build/normal/bench/pkt/pkt_reader_bench
#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>

#include "bbs/pkt/pkt.h"
#include "bbs/pkt/reader.h"

namespace {

// BuildPacket assembles a whole packet in memory, CorpusFor writes it to disk once per message
// count and remembers its path and size, and BM_ReadPacket times opening that file, reading it to
// the end and closing it. One reader object serves every iteration of a run, and each full pass
// closes the packet before the next opens it. A pass that fails to open or miscounts ends the run
// with an error.
const char* const kWords[] = {"the",    "message", "packet", "node",   "echo",  "sysop", "reply",  "about",
                              "system", "network", "mail",   "today",  "with",  "which", "files",  "area",
                              "question", "answer", "modem", "zone",   "point", "there", "before", "after"};

std::string TextLine(std::mt19937& rng) {
    std::string line;
    std::uniform_int_distribution<std::size_t> pick(0, std::size(kWords) - 1);
    // The test comes before a word is added, so a line ends at 70 to 78 characters: at most 69, a
    // space and an eight-letter word.
    while (line.size() < 70) {
        if (!line.empty()) line += ' ';
        line += kWords[pick(rng)];
    }
    return line;
}

// The packet's bytes: `count` messages from one seed.
std::string BuildPacket(int count) {
    // Nothing drawn from the generator depends on count, so the smaller packet's messages are also
    // the first messages of the larger one.
    std::mt19937 rng(12345);
    const RecNetAddress orig{2, 250, 10, 0}, dest{2, 250, 1, 0};
    RecPktHeader ph = MakePacketHeader(orig, dest, "", DateTime{2024, 1, 2, 3, 4, 5});
    std::string out(reinterpret_cast<const char*>(&ph), sizeof ph);
    for (int i = 0; i < count; ++i) {
        RecPackedMsgHeader h{};
        h.MsgType = 2;
        h.OrigNet = 250;
        h.OrigNode = 10;
        h.DestNet = 250;
        h.DestNode = 1;
        // The minute wraps to stay valid: message 60 gets minute 0 again.
        SetPackedDate(h, DateTime{2024, 1, 2, 3, static_cast<std::uint16_t>(i % 60), 5});
        AppendMessageHead(out, h, "All", "Writer " + std::to_string(i % 97), "Topic number " + std::to_string(i));
        AppendMessageLine(out, "AREA:BENCH.ECHO");
        AppendMessageLine(out, "\x01MSGID: 2:250/10 " + std::to_string(100000 + i));
        AppendMessageLine(out, "\x01PID: Bench 1.0");
        for (int l = 0; l < 25; ++l) AppendMessageLine(out, TextLine(rng));
        AppendMessageLine(out, "--- Bench 1.0");
        AppendMessageLine(out, " * Origin: A bench system (2:250/10)");
        AppendMessageLine(out, "SEEN-BY: 250/1 10 11 12 13 14 15 16 17 18 19 20 21 22 23 24 25 26 27 28 29");
        AppendMessageLine(out, "SEEN-BY: 251/1 2 3 4 5 6 7 8 9");
        AppendMessageLine(out, "\x01PATH: 250/10 1");
        AppendMessageEnd(out);
    }
    out.append(kPktEnd);
    return out;
}

struct Corpus {
    std::string path;
    std::int64_t bytes = 0;
};

// The reference stays valid when other sizes are added, because a std::map does not move its
// elements.
const Corpus& CorpusFor(int count) {
    static std::map<int, Corpus> corpora;
    auto it = corpora.find(count);
    if (it != corpora.end()) return it->second;
    const auto dir = std::filesystem::temp_directory_path() / "pkt_reader_bench";
    std::filesystem::create_directories(dir);
    Corpus c;
    c.path = (dir / ("bench" + std::to_string(count) + ".pkt")).string();
    const std::string bytes = BuildPacket(count);
    // The temporary stream closes at the end of this statement, so the bytes are flushed before a
    // reader opens the file.
    std::ofstream(c.path, std::ios::binary) << bytes;
    c.bytes = static_cast<std::int64_t>(bytes.size());
    return corpora[count] = c;
}

void BM_ReadPacket(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    const Corpus& corpus = CorpusFor(count);
    TPKTReader reader;
    std::int64_t messages = 0;
    for (auto _ : state) {
        if (reader.OpenPacket(corpus.path) != PktStatus::Ok) {
            state.SkipWithError("cannot open the packet");
            return;
        }
        int n = 0;
        while (reader.ReadMessage() == PktStatus::Ok) {
            benchmark::DoNotOptimize(reader.DupeKey);
            ++n;
        }
        reader.ClosePacket();
        // Any status but Ok ends the loop above, so only the count tells a complete read from one
        // that stopped early.
        if (n != count) {
            state.SkipWithError("wrong message count");
            return;
        }
        // Summed over passes for the rates below: 6,000 messages in 0.03 s give 0.006 / 0.03 =
        // 0.2, inverted to 5 microseconds each.
        messages += n;
    }
    state.SetBytesProcessed(state.iterations() * corpus.bytes);
    state.SetItemsProcessed(messages);
    state.counters["bytes_per_msg"] = static_cast<double>(corpus.bytes) / count;
    // Seconds per message, shown in microseconds.
    state.counters["us_per_msg"] = benchmark::Counter(static_cast<double>(messages) * 1e-6,
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

BENCHMARK(BM_ReadPacket)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
