#pragma once
// AREAFIX and FILEFIX: a linked node manages its echomail and file echo
// links by netmail. A message to "AREAFIX" (message bases) or "FILEFIX"
// (file bases) at an own address carries one command per line and the
// node's AREAFIX password as its subject; the node gets a netmail reply in
// its outbound netmail packet, and rescanned messages in its temporary
// echomail packet.
//
// What it promises:
// - A request is carried out only for a node of "echonode.dat" whose
//   stored password is not empty and matches; an empty stored password
//   never matches. A request from an unknown address, or one that came
//   through the unsecure inbound, is taken (counted as handled, dropped)
//   without a reply and with a log line.
// - No password reaches a log line or a reply: not the request's subject,
//   not a new password given with %PWD.
// - Links change only through the data layer (bbs/access); a change that
//   did not take is reported as such, never as done.
// - A reply longer than one message continues in further messages, their
//   subjects numbered " (2/3)"; no line is dropped.
//
// The caller holds the busy flags of the active nodes (the reply and the
// rescans write into the outbound). Log lines go to the writer's
// OutboundLog; nothing here writes to the log or the screen itself.
#include <cstdint>
#include <string>
#include <string_view>

#include "bbs/echomail/export.h"
#include "bbs/outbound/outbound.h"
#include "bbs/pkt/reader.h"

// ---- One request line ------------------------------------------------------------

enum class AreaFixLineKind : std::uint8_t {
    Skip,     // empty, a kludge, a SEEN-BY line, or no command word
    End,      // a tear line: no commands after it
    Command,  // Word holds a command word
};

struct TAreaFixLine {
    AreaFixLineKind Kind = AreaFixLineKind::Skip;
    std::string Word;     // upper-cased, blanks trimmed, at most 255 characters
    std::string Options;  // the rest after the first separator, upper-cased, trimmed
};

// Splits one line of a request. The separator is ',' when the line holds
// one, else ' '; the command word is the text before the first separator,
// its options everything after it, so a line holds one command.
TAreaFixLine ParseAreaFixLine(std::string_view line);

enum class AreaFixCommand : std::uint8_t {
    LinkAll,     // %ALL, %+ALL [expression]
    UnlinkAll,   // %-ALL [expression]
    List,        // %LIST [expression]
    Linked,      // %LINKED
    Unlinked,    // %UNLINKED
    Help,        // %HELP
    Password,    // %PWD password
    Compress,    // %COMPRESS [type]; AREAFIX only
    RescanAll,   // %RESCAN [options]; AREAFIX only
    Unlink,      // -TAG
    RescanArea,  // =TAG [options]; AREAFIX only
    Link,        // +TAG or TAG [options]
};

// What a command word asks for. A word written between two '%' counts as
// written with one. For the area commands `tag` is the word without its
// leading '-', '+' (or, for AREAFIX, '='); FILEFIX looks %COMPRESS,
// %RESCAN and =TAG up as tags.
AreaFixCommand ClassifyAreaFixWord(std::string_view word, bool fileFix, std::string& tag);

// ---- The handler -------------------------------------------------------------------

// What the handler works with, from the process that reads the packets.
struct TAreaFixContext {
    TAreaFixContext(TEchoMailWriter& writer, TEchoMailLinks& links) : Writer(writer), Links(links) {}

    // The process's echomail writer: its temporary directory, its log (the
    // handler's log lines go there too) and its counts of packed messages
    // written for other nodes. Every request recognised counts one netmail;
    // every rescanned message one echomail.
    TEchoMailWriter& Writer;
    // The process's link table: a rescan writes into the node's link there,
    // so the bundler sends what it wrote. A node without a link (not
    // active) is not rescanned.
    TEchoMailLinks& Links;
    // Rescan options used when =TAG or %RESCAN gives none.
    std::string DefaultRescan = "R=250";
    // The message came through the unsecure inbound: its sender is not
    // authenticated, so it is never carried out.
    bool Unsecure = false;
};

// Handles the reader's current message when it is addressed to AREAFIX or
// FILEFIX (any letter case, nothing else around the word): true then,
// answered or not, and the caller drops the message. False for any other
// message, which is left as it is. An encrypted request is decrypted in the
// reader with the node's CryptPassword.
bool HandleAreaFixRequest(TPKTReader& reader, TAreaFixContext& ctx);
