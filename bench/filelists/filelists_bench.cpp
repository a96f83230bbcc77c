// MassUpload, Import_FILES.BBS and GenerateAllFiles over one file base that
// lists N files (N = 10,000 and 100,000), run in this process on a seeded
// tree below $TMPDIR. The cost per file should not grow with N: the lists are
// read once per base, never once per file. Import_FILES.BBS and
// PackFileBases (check_files) also run over lists that name the files in
// another letter case than the disk: the directory is read once per base,
// never once per name.
//
//   build/normal/bench/filelists/filelists_bench --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "bbs/data/config.h"
#include "bbs/filelist/appender.h"
#include "keldo/generate_allfiles.h"
#include "keldo/import_files_bbs.h"
#include "keldo/mass_upload.h"
#include "keldo/pack_filebases.h"
#include "keldo/program.h"
#include "lib/ini/inireader.h"
#include "lib/text/strings.h"

namespace {

namespace fs = std::filesystem;

constexpr int kNewPerThousand = 10;  // files not listed yet: 1 %

void WriteBytes(const std::string& path, const std::string& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string FileName(int i) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "FILE%06d.ZIP", i);
    return buf;
}

// One base "big" listing n files, all of them in its directory, plus n/100
// files in the directory that it does not list yet, and a files.bbs naming
// every file of the directory; with otherCase the lists and the files.bbs
// spell the names in lower case.
class TBigBase {
public:
    explicit TBigBase(int n, bool otherCase = false) : N(n) {
        auto listed = [otherCase](int i) { return otherCase ? LowerStr(FileName(i)) : FileName(i); };
        const char* tmp = getenv("TMPDIR");
        std::string t = std::string(tmp && *tmp ? tmp : "/tmp") + "/zblbench.XXXXXX";
        if (!mkdtemp(t.data())) std::abort();
        Root = t + "/";
        Data = Root + "data/";
        Files = Root + "files/big/";
        fs::create_directories(Data);
        fs::create_directories(Files);
        fs::create_directories(Root + "temputil/");

        std::memset(&Config, 0, sizeof Config);
        Config.DataPath.Set(Data);
        Config.SystemPath.Set(Root);
        Config.MaxDescLines = 10;
        ::TempDir = Root + "temputil/";

        RecFileBase b{};
        b.FileName.Set("big");
        b.Name.Set("Big base");
        b.Path.Set(Files);
        WriteBytes(Data + "fbases.dat", std::string(reinterpret_cast<const char*>(&b), sizeof b));

        std::string listing;
        {
            TFileListAppender lists(b);
            lists.OpenLists();
            lists.ReadIndex();
            lists.OpenIndex();
            for (int i = 0; i < n; ++i) {
                RecFileEntry e{};
                e.FileName.Set(listed(i));
                e.Size = 1000 + i;
                e.Uploader.Set("Sysop");
                lists.Add(e, {"Description of file " + std::to_string(i), "and its second line"});
            }
            lists.Close();
        }
        const int total = n + n / 1000 * kNewPerThousand;
        for (int i = 0; i < total; ++i) {
            WriteBytes(Files + FileName(i), "x");
            listing += listed(i) + "  Description of file " + std::to_string(i) + "\r\n";
            listing += "              and its second line\r\n";
        }
        Listing = listing;
        DirEntries = total;
        for (const char* ext : {".dir", ".des", ".dfx"}) Saved[ext] = ReadBytes(Data + "big" + ext);

        WriteBytes(Root + "keldo.ini",
                   "[MassUpload]\r\nimport_fileid=0\r\n"
                   "[Import_FILES.BBS]\r\n"
                   "[GenerateAllFiles]\r\nfilename=" + Root + "allfiles.txt\r\n"
                   "[PackFileBases]\r\ncheck_files=1\r\n");
        Ini = std::make_unique<TIniReader>(Root + "keldo.ini");
    }
    ~TBigBase() {
        Ini.reset();
        std::error_code ec;
        fs::remove_all(Root, ec);
    }
    // The lists as they were before the first run.
    void Restore() {
        for (const auto& [ext, bytes] : Saved) WriteBytes(Data + "big" + ext, bytes);
        WriteBytes(Files + "files.bbs", Listing);
    }

    int N;
    int DirEntries = 0;
    std::string Root, Data, Files, Listing;
    std::map<std::string, std::string> Saved;
};

template <void (*Process)()>
void RunOverBase(benchmark::State& state, bool perDirectoryEntry, bool otherCase = false) {
    TBigBase tree(static_cast<int>(state.range(0)), otherCase);
    for (auto _ : state) {
        state.PauseTiming();
        tree.Restore();
        state.ResumeTiming();
        Process();
    }
    const int items = perDirectoryEntry ? tree.DirEntries : tree.N;
    state.SetItemsProcessed(state.iterations() * items);
    state.counters["per_file"] = benchmark::Counter(
        static_cast<double>(items), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_MassUpload(benchmark::State& state) { RunOverBase<MassUpload>(state, true); }
void BM_ImportFilesBbs(benchmark::State& state) { RunOverBase<ImportFilesBbs>(state, true); }
void BM_GenerateAllFiles(benchmark::State& state) { RunOverBase<GenerateAllFiles>(state, false); }
void BM_ImportFilesBbsOtherCase(benchmark::State& state) { RunOverBase<ImportFilesBbs>(state, true, true); }
void BM_PackFileBasesCheckOtherCase(benchmark::State& state) { RunOverBase<PackFileBases>(state, false, true); }

BENCHMARK(BM_MassUpload)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ImportFilesBbs)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_GenerateAllFiles)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ImportFilesBbsOtherCase)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_PackFileBasesCheckOtherCase)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
