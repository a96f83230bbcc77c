#pragma once
// Writing a new JAM base from its first byte, for a process that rebuilds a
// base beside the old one (packing): messages are appended as they are
// given (header fields, subfields and text bytes untouched, only number,
// text offset and lengths filled in), then the lastread records.
//
// The files belong to the builder until Finish: they are created denying
// others, written through buffers, and at Finish given their base header,
// flushed, synced and closed with every result checked. Nothing is left
// half-written for a caller to take for a base: a failure is reported, and
// Discard deletes the files.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "bbs/jam/jam.h"
#include "lib/platform/fs.h"

class TJamBaseBuilder {
public:
    TJamBaseBuilder();
    // Closes open files (without syncing or deleting them).
    ~TJamBaseBuilder();
    TJamBaseBuilder(const TJamBaseBuilder&) = delete;
    TJamBaseBuilder& operator=(const TJamBaseBuilder&) = delete;

    // Creates stem + ".jhr", ".jdt", ".jdx" and ".jlr" (files of those names
    // are emptied). `header` is the base header to write; its BaseMsgNum
    // numbers the messages, ActiveMsgs is set at Finish. With `modeOf` (the
    // stem of the base they will replace) each new file takes the mode and
    // group of that base's file of its extension, or of its .jhr when there
    // is none, so the BBS can still write the base it gets.
    std::uint16_t Create(const std::string& stem, const RecJamBaseHeader& header, const std::string& modeOf = "");

    // Text of the next message, in as many pieces as the caller likes.
    std::uint16_t AddText(const void* data, std::size_t size);
    // Ends the next message: `header` is written with MessageNumber,
    // TxtOffset, TxtLen and SubfieldLen set, followed by `subfields`; its
    // index record gets userCrc.
    std::uint16_t AddMessage(RecJamMsgHeader header, std::string_view subfields, std::uint32_t userCrc);
    std::uint16_t AddLastRead(const RecJamLastRead& rec);

    // Number the next message gets, and messages added so far.
    std::uint32_t NextNumber() const { return BaseHeader.BaseMsgNum + Count; }
    std::uint32_t Messages() const { return Count; }

    // Base header (ActiveMsgs := the messages added) at offset 0, then every
    // file flushed, synced and closed. 0 or the first failure met since
    // Create.
    std::uint16_t Finish();
    // Closes and deletes the files.
    void Discard();

    const std::string& Stem() const { return StemName; }
    // stem + "." + ext.
    std::string FileName(const char* ext) const { return StemName + "." + ext; }

private:
    // One file written from its start through a buffer; the first failure
    // sticks and every later call returns it.
    struct Writer {
        FileHandle File;
        std::vector<char> Buf;
        std::size_t Used = 0;
        std::int64_t Pos = 0;  // bytes written and buffered
        std::uint16_t Error = 0;
        std::uint16_t Put(const void* data, std::size_t size);
        std::uint16_t Flush();
    };
    std::uint16_t Fail(std::uint16_t code);

    std::string StemName;
    RecJamBaseHeader BaseHeader{};
    Writer Jhr, Jdt, Jdx, Jlr;
    std::int64_t TextStart = 0;
    std::uint32_t Count = 0;
    std::uint16_t Error = 0;
    bool Created = false;
};
