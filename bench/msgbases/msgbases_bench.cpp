// PackMessageBases and LinkMessages over one seeded JAM base of 20,000 and
// of 200,000 messages, run in-process as keldo runs them. Each iteration
// starts from the same files (copied back outside the timing), so every
// pack removes a tenth of the messages and every link run fills in every
// chain. Items per second are messages of the base per second.
//
//   build/normal/bench/msgbases/msgbases_bench
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bbs/data/config.h"
#include "bbs/data/records.h"
#include "bbs/jam/jam.h"
#include "bbs/jam/jambuilder.h"
#include "bbs/jam/openbase.h"
#include "keldo/link_messages.h"
#include "keldo/pack_msgbases.h"
#include "keldo/program.h"

namespace fs = std::filesystem;

namespace {

const char* const kExts[] = {".jhr", ".jdt", ".jdx", ".jlr"};

std::string Subfield(std::uint16_t id, const std::string& value) {
    RecJamSubfield sf{id, 0, static_cast<std::uint32_t>(value.size())};
    return std::string(reinterpret_cast<const char*>(&sf), sizeof sf) + value;
}

template <typename Rec>
void WriteRecords(const std::string& path, const std::vector<Rec>& recs) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) std::abort();
    if (!recs.empty() && std::fwrite(recs.data(), sizeof(Rec), recs.size(), f) != recs.size()) std::abort();
    std::fclose(f);
}

// A data tree with one user list and, for each size, a base of echomail
// whose messages carry MSGIDs, half of them a REPLY to an earlier one,
// texts of 200 to 1400 bytes, every tenth deleted. Kept as a template.
class Corpus {
public:
    static Corpus& Get(int messages) {
        static std::map<int, std::unique_ptr<Corpus>> made;
        auto& c = made[messages];
        if (!c) c = std::make_unique<Corpus>(messages);
        return *c;
    }

    explicit Corpus(int messages) {
        Root = fs::temp_directory_path() / ("zbl-msgbases-bench-" + std::to_string(::getpid()) + "-" +
                                            std::to_string(messages));
        fs::remove_all(Root);
        for (const char* d : {"data", "msgs", "template", "semaphore", "temputil"}) fs::create_directories(Root / d);
        std::vector<RecUser> users(200);
        for (std::size_t i = 0; i < users.size(); ++i) {
            users[i] = RecUser{};
            users[i].Index = static_cast<std::int32_t>(i + 1);
            users[i].Handle.SetClean("User " + std::to_string(i + 1));
        }
        WriteRecords((Root / "data/users.dat").string(), users);
        std::vector<RecMessageBase> bases(2);
        for (std::size_t i = 0; i < bases.size(); ++i) {
            bases[i] = RecMessageBase{};
            bases[i].Index = static_cast<std::uint16_t>(i);
            bases[i].NetType = kNetTypeEchomail;
            bases[i].Path.SetClean((Root / "msgs").string() + "/");
            bases[i].FileName.SetClean(i == 0 ? "first" : "area");
            bases[i].EchoTag.SetClean(i == 0 ? "FIRST" : "AREA");
        }
        WriteRecords((Root / "data/mbases.dat").string(), bases);
        Build(messages);
    }
    ~Corpus() { fs::remove_all(Root); }

    void Use() {
        Config = RecConfig{};
        Config.DataPath.SetClean((Root / "data").string() + "/");
        Config.SystemPath.SetClean(Root.string() + "/");
        Config.SemaphorePath.SetClean((Root / "semaphore").string() + "/");
        ::TempDir = (Root / "temputil").string() + "/";
    }
    void Restore() {
        for (const char* ext : kExts)
            fs::copy_file(Root / "template" / (std::string("area") + ext), Root / "msgs" / (std::string("area") + ext),
                          fs::copy_options::overwrite_existing);
    }

private:
    void Build(int messages) {
        std::mt19937 rng(20200218);
        const std::string stem = (Root / "template/area").string();
        TJamBaseBuilder b;
        RecJamBaseHeader h{};
        h.BaseMsgNum = 1;
        h.PasswordCRC = kJamNone;
        if (b.Create(stem, h) != 0) std::abort();
        std::vector<std::string> ids;
        for (int i = 0; i < messages; ++i) {
            RecJamMsgHeader m{};
            m.Revision = 1;
            m.PasswordCRC = kJamNone;
            m.Attribute = JamAttr::TypeEcho;
            m.DateWritten = m.DateProcessed = 1582000000u + static_cast<std::uint32_t>(i);
            std::string id = "2:250/" + std::to_string(rng() % 500) + " " + std::to_string(10000000 + i);
            std::string sub = Subfield(JamSubfieldId::MsgId, id);
            m.MsgIdCrc = JamCrc(id);
            m.ReplyCrc = kJamNone;
            if (i > 0 && rng() % 2 == 0) {
                const std::string& parent = ids[rng() % ids.size()];
                sub += Subfield(JamSubfieldId::ReplyId, parent);
                m.ReplyCrc = JamCrc(parent);
            }
            const std::string to = "User " + std::to_string(rng() % 200 + 1);
            sub += Subfield(JamSubfieldId::Pid, "Bench 1.0") + Subfield(JamSubfieldId::TzUtcInfo, "0100") +
                   Subfield(JamSubfieldId::SeenBy2D, "250/1 2 3 4 5 6 7 8") + Subfield(JamSubfieldId::Path2D, "250/1") +
                   Subfield(JamSubfieldId::ReceiverName, to) + Subfield(JamSubfieldId::SenderName, "Some Sender") +
                   Subfield(JamSubfieldId::Subject, "Re: subject number " + std::to_string(i % 997));
            ids.push_back(id);
            std::string text;
            const std::size_t len = 200 + rng() % 1200;
            while (text.size() < len) text += "A line of echomail text that goes on for a while.\r";
            if (b.AddText(text.data(), text.size()) != 0 || b.AddMessage(m, sub, JamCrc(to)) != 0) std::abort();
        }
        for (std::uint32_t u = 1; u <= 200; ++u) b.AddLastRead(RecJamLastRead{0, u, u * 97u, u * 97u});
        if (b.Finish() != 0) std::abort();
        // Every tenth message deleted, as a purge leaves them.
        std::unique_ptr<TJamBase> jam;
        if (OpenMessageBasePath(jam, stem, (Root / "temputil").string() + "/", false) != 0) std::abort();
        for (int n = 5; n <= messages; n += 10) {
            jam->SeekMessage(static_cast<std::uint32_t>(n));
            jam->ReadHeader();
            if (!jam->DeleteMessage()) std::abort();
        }
        jam->Close();
        std::vector<RecJamIndex> none;
        WriteRecords((Root / "msgs/first.jdx").string(), none);
    }

    fs::path Root;
};

// One process over the base of state.range(0) messages, from its template.
void RunProcess(benchmark::State& state, void (*process)()) {
    Corpus& c = Corpus::Get(static_cast<int>(state.range(0)));
    c.Use();
    for (auto _ : state) {
        state.PauseTiming();
        c.Restore();
        state.ResumeTiming();
        process();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_PackMessageBases(benchmark::State& state) { RunProcess(state, PackMessageBases); }
void BM_LinkMessages(benchmark::State& state) { RunProcess(state, LinkMessages); }

}  // namespace

// Repeated, because the first pass over new files also pays for the page
// cache that the kernel hands out for them: the median is the figure.
BENCHMARK(BM_PackMessageBases)->Arg(20000)->Arg(200000)->Unit(benchmark::kMillisecond)->UseRealTime()
    ->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_LinkMessages)->Arg(20000)->Arg(200000)->Unit(benchmark::kMillisecond)->UseRealTime()
    ->Repetitions(5)->ReportAggregatesOnly(true);

BENCHMARK_MAIN();
