#pragma once
// The state of one AREAFIX/FILEFIX request, shared by the request handler
// (areafix.cpp) and the commands (commands.cpp). Internal to bbs/areafix.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "bbs/areafix/areafix.h"
#include "bbs/data/records.h"

// A log line through the writer's log, at most of the writer's level.
inline void AreaFixLog(const TAreaFixContext& ctx, std::uint8_t level, char marker, const std::string& text) {
    if (ctx.Writer.Log && level <= ctx.Writer.LogLevel) ctx.Writer.Log(level, marker, text);
}

struct TAreaFixRequest {
    TAreaFixRequest(TAreaFixContext& ctx, bool fileFix, const RecEchoNode& node)
        : Ctx(ctx), FileFix(fileFix), Node(node) {}

    TAreaFixContext& Ctx;
    bool FileFix;
    // The requesting node as "echonode.dat" held it; the commands change
    // AreaFixPassword and ArchiveType and save it.
    RecEchoNode Node;
    // The line being carried out.
    std::string Tag;
    std::string Options;
    // Help file to append, empty when none was asked for.
    std::string HelpFile;
    std::int32_t BasesRescanned = 0;
    // Body lines of the reply (after the kludges), each at most 79
    // characters.
    std::vector<std::string> Reply;

    const char* KindWord() const { return FileFix ? "FILE" : "AREA"; }
    void Add(std::string_view line);
    void Log(std::uint8_t level, char marker, const std::string& text) const { AreaFixLog(Ctx, level, marker, text); }
};

// Carries out one classified command with Tag and Options set, adding its
// result lines to the reply.
void RunAreaFixCommand(TAreaFixRequest& req, AreaFixCommand command);
