// The three rewrites of the configuration record. Each reads tavrin.dat
// whole, changes a fixed set of fields and writes tavrin.new beside it; the
// only configuration record is never cut in place.
#include <cstring>
#include <functional>

#include "dataupdate/records.h"
#include "dataupdate/steps.h"
#include "lib/files/files.h"
#include "lib/text/strings.h"

namespace {

// The date pattern entries' values set by the later steps.
void SetPatternDefaults(RecConfigUpdate& cfg) {
    for (RecConfigPatternEntry& e : cfg.PatternEntries) {
        e.Field0 = 0;
        e.Field1 = 0;
        e.Field2 = 9;
        e.Field4 = 1000;
        e.Field8 = 1;
        e.Pattern.SetClean("YYYY.MM.DD HH:II:SS");
    }
    cfg.Field4124 = 50;
}

// Reads the record (an older, shorter tail is zero-filled), lets `change`
// alter it and writes tavrin.new. `change` may refuse with its own line.
bool RewriteConfig(TUpdateContext& ctx, const char* header,
                   const std::function<bool(RecConfigUpdate&, TUpdateConsole&)>& change) {
    TUpdateConsole& con = *ctx.Console;
    con.Write(header);
    RecConfigUpdate cfg{};
    {
        FileHandle in;
        if (!ResetRetry(in, ctx.ConfigFile(), 1, AccessReadShared)) {
            con.Line("CANNOT OPEN TAVRIN.DAT");
            return false;
        }
        std::size_t got = 0;
        std::uint16_t r = FsRead(in, &cfg, sizeof cfg, got);
        FsClose(in);
        if (r != IoOk || got < kConfigHeadSize) {
            con.Line("CANNOT READ TAVRIN.DAT");
            return false;
        }
    }
    if (!change(cfg, con)) return false;
    TTextReplacer out;
    if (!out.Begin(ctx.ConfigFile(), ctx.ConfigNewFile()) || !out.Write(&cfg, sizeof cfg) || !out.Close()) {
        con.Line("CANNOT WRITE TAVRIN.NEW");
        return false;
    }
    ctx.Commit.Add(out);
    con.Line("Success");
    return true;
}

template <std::size_t N>
void Zero(std::uint8_t (&field)[N]) {
    std::memset(field, 0, N);
}

}  // namespace

bool ConfigStepA37(TUpdateContext& ctx) {
    return RewriteConfig(ctx, "- Updating Base configuration to 1.12 : ", [](RecConfigUpdate& cfg, TUpdateConsole&) {
        Zero(cfg.Field1137);
        Zero(cfg.Field2586);
        std::memset(cfg.PatternEntries, 0, sizeof cfg.PatternEntries);
        Zero(cfg.Field4391);
        Zero(cfg.Field4414);
        Zero(cfg.Field4471);
        Zero(cfg.Field4639);
        Zero(cfg.Field4735);
        // 4883 to the end of the record.
        cfg.Field4883 = 0;
        cfg.Field4884 = 0;
        Zero(cfg.Field4885);
        cfg.Field4889 = 0;
        Zero(cfg.Reserved4893);
        cfg.Field13 = 0;
        cfg.Field4525 = 0;
        cfg.Field4558 = cfg.Field503;
        cfg.Field4727 = 1;
        cfg.Field4728 = 0;
        return true;
    });
}

bool ConfigStepA39(TUpdateContext& ctx) {
    return RewriteConfig(ctx, "Updating Base configuration to 1.12 : ", [](RecConfigUpdate& cfg, TUpdateConsole&) {
        SetPatternDefaults(cfg);
        cfg.Field4883 = 1;
        cfg.Field4884 = 7;
        Zero(cfg.Field4885);
        cfg.Field4889 = 1000;
        return true;
    });
}

bool ConfigStepThemes(TUpdateContext& ctx) {
    return RewriteConfig(ctx, "Updating Base configuration to 1.12 : ", [](RecConfigUpdate& cfg, TUpdateConsole& con) {
        // Written as this system writes paths: native separators.
        std::string themes = NormalizeDir(FixSlashes(cfg.SystemPath.View())) + "themes/";
        if (themes.size() > cfg.ThemePath.Capacity()) {
            con.Line("THEME PATH TOO LONG");
            return false;
        }
        cfg.ThemePath.SetClean(themes);
        cfg.DefaultTheme.SetClean(LowerStr(cfg.DefaultTheme.View()));
        SetPatternDefaults(cfg);
        return true;
    });
}
