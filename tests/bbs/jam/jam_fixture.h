/*
 * Composes the files of a message base in memory and drives TJamBase over them from a test.
 * HandBase::Add grows three strings in step (headers, texts, index), using the image helpers for
 * each record; Write then puts them on disk under a common stem, which the test hands to
 * SetBasePath. Set BaseMsgNum before the first Add, because message numbers derive from it.
 * JamTest supplies the directory and clock, while RefCrc, Get32 and ParseSubfields give expected
 * values without asking the library.
 */
#pragma once
// Shared pieces of the JAM tests: byte images built field by field from
// the format tables (not from the library's records), a bitwise CRC, and
// a fixture with a fixed clock in UTC.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "bbs/jam/jam.h"
#include "lib/platform/clock.h"
#include "tests/support/tempdir.h"

namespace jamtest {

inline constexpr std::int64_t kNow = 1700000000;  // 2023-11-14 22:13:20

inline void Put16(std::string& b, std::uint32_t v) {
    b += static_cast<char>(v & 0xFF);
    b += static_cast<char>((v >> 8) & 0xFF);
}
inline void Put32(std::string& b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b += static_cast<char>((v >> (8 * i)) & 0xFF);
}
// Little-endian: the loop starts at the highest byte. The unsigned char cast stops bytes from 0x80
// up from sign-extending into v, and at() throws when the image is too short.
inline std::uint32_t Get32(const std::string& b, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b.at(at + i));
    return v;
}

// CRC-32, reflected, bit by bit, over the lower-cased text, no final xor.
inline std::uint32_t RefCrc(const std::string& text) {
    // Empty text leaves this start value unchanged, so RefCrc("") is 0xFFFFFFFF, the same value a
    // deleted index record carries in its CRC field.
    std::uint32_t crc = 0xFFFFFFFFu;
    for (char ch : text) {
        unsigned char c = static_cast<unsigned char>(ch);
        if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c + 32);
        crc ^= c;
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ ((crc & 1u) ? 0xEDB88320u : 0u);
    }
    return crc;
}

inline std::string BaseHeaderImage(std::uint32_t created, std::uint32_t modCounter, std::uint32_t active,
                                   std::uint32_t baseMsgNum) {
    std::string b = std::string("JAM") + '\0';
    Put32(b, created);
    Put32(b, modCounter);
    Put32(b, active);
    Put32(b, 0xFFFFFFFFu);
    Put32(b, baseMsgNum);
    // The 24 bytes so far plus 1000 zeros make 1024, the offset of the first message header.
    // ActiveMsgs sits at 12, the base number at 20.
    b.append(1000, '\0');
    return b;
}

struct HdrFields {
    std::uint32_t SubfieldLen = 0;  // taken from the subfields unless overridden
    bool OverrideSubLen = false;
    std::uint32_t MsgIdCrc = 0xFFFFFFFFu;
    std::uint32_t ReplyCrc = 0xFFFFFFFFu;
    std::uint32_t ReplyTo = 0, Reply1st = 0, ReplyNext = 0;
    std::uint32_t DateWritten = 0, DateProcessed = 0;
    std::uint32_t MessageNumber = 0;
    std::uint32_t Attribute = 0;
    std::uint32_t TxtOffset = 0, TxtLen = 0;
    // When set, TxtOffset and TxtLen go out as the caller gave them, though Add still appends the
    // text itself.
    bool OverrideText = false;
};

// Takes 8 bytes plus the value: a three-character name adds 11 bytes to the header file.
inline std::string Subfield(std::uint16_t id, const std::string& value) {
    std::string b;
    Put16(b, id);
    Put16(b, 0);
    Put32(b, static_cast<std::uint32_t>(value.size()));
    return b + value;
}

// The fixed part is 76 bytes, with Reply1st at 28, MessageNumber at 48 and Attribute at 52. Tests
// patch and compare at these offsets, so the order of the Put calls matters.
inline std::string MsgHeaderImage(const HdrFields& f, const std::string& subfields) {
    std::string b = std::string("JAM") + '\0';
    Put16(b, 1);
    Put16(b, 0);
    Put32(b, f.OverrideSubLen ? f.SubfieldLen : static_cast<std::uint32_t>(subfields.size()));
    Put32(b, 0);  // times read
    Put32(b, f.MsgIdCrc);
    Put32(b, f.ReplyCrc);
    Put32(b, f.ReplyTo);
    Put32(b, f.Reply1st);
    Put32(b, f.ReplyNext);
    Put32(b, f.DateWritten);
    Put32(b, 0);  // received
    Put32(b, f.DateProcessed);
    Put32(b, f.MessageNumber);
    Put32(b, f.Attribute);
    Put32(b, 0);
    Put32(b, f.TxtOffset);
    Put32(b, f.TxtLen);
    Put32(b, 0xFFFFFFFFu);
    Put32(b, 0);  // cost
    return b + subfields;
}

inline std::string IndexImage(std::uint32_t userCrc, std::uint32_t offset) {
    std::string b;
    Put32(b, userCrc);
    Put32(b, offset);
    return b;
}

// A base as another program might have written it.
struct HandBase {
    std::uint32_t BaseMsgNum = 1;
    std::string Jhr, Jdt, Jdx;
    std::uint32_t Active = 0;

    // The header is here so that Jhr.size() is a true file offset from the first Add on; Write
    // replaces its contents.
    HandBase() { Jhr = BaseHeaderImage(static_cast<std::uint32_t>(kNow), 0, 0, 1); }

    // Appends a message; returns its header offset.
    std::uint32_t Add(HdrFields f, const std::string& subfields, const std::string& text, bool live = true,
                      std::uint32_t userCrc = 0) {
        std::uint32_t offset = static_cast<std::uint32_t>(Jhr.size());
        if (!f.OverrideText) {
            f.TxtOffset = static_cast<std::uint32_t>(Jdt.size());
            f.TxtLen = static_cast<std::uint32_t>(text.size());
        }
        // Index records are 8 bytes, so Jdx.size() / 8 counts the messages added before this one,
        // deleted ones included. With BaseMsgNum 100 and two records present, the next message is
        // number 102.
        if (f.MessageNumber == 0) f.MessageNumber = BaseMsgNum + static_cast<std::uint32_t>(Jdx.size() / 8);
        if (!live) f.Attribute |= JamAttr::Deleted;
        Jdt += text;
        Jhr += MsgHeaderImage(f, subfields);
        // A deleted message keeps its header and text but loses both index fields, and so still
        // uses up a message number.
        Jdx += live ? IndexImage(userCrc, offset) : IndexImage(0xFFFFFFFFu, 0xFFFFFFFFu);
        if (live) ++Active;
        return offset;
    }
    void Write(const std::string& stem) {
        std::string h = BaseHeaderImage(static_cast<std::uint32_t>(kNow), 0, Active, BaseMsgNum);
        // Active and BaseMsgNum may have changed since construction, so a fresh header takes the
        // place of the first 1024 bytes.
        std::string jhr = h + Jhr.substr(1024);
        ASSERT_TRUE(testsupport::WriteFileBytes(stem + ".jhr", jhr));
        ASSERT_TRUE(testsupport::WriteFileBytes(stem + ".jdt", Jdt));
        ASSERT_TRUE(testsupport::WriteFileBytes(stem + ".jdx", Jdx));
        ASSERT_TRUE(testsupport::WriteFileBytes(stem + ".jlr", ""));
    }
};

// The subfields of a stored area as (id, value) pairs, parsed here.
inline std::vector<std::pair<std::uint16_t, std::string>> ParseSubfields(const std::string& area) {
    std::vector<std::pair<std::uint16_t, std::string>> out;
    std::size_t pos = 0;
    // Stops when fewer than 8 bytes remain. A length running past the end yields a shortened value
    // and ends the loop.
    while (pos + 8 <= area.size()) {
        std::uint16_t id = static_cast<std::uint16_t>(static_cast<unsigned char>(area[pos]) |
                                                      (static_cast<unsigned char>(area[pos + 1]) << 8));
        std::uint32_t len = Get32(area, pos + 4);
        out.emplace_back(id, area.substr(pos + 8, len));
        pos += 8 + len;
    }
    return out;
}

inline RecNetAddress Addr(std::uint16_t z, std::uint16_t n, std::uint16_t f, std::uint16_t p = 0) {
    RecNetAddress a{};
    a.Zone = z;
    a.Net = n;
    a.Node = f;
    a.Point = p;
    return a;
}

// All lines of the loaded message, with a bound so a hang shows as a failure.
inline std::vector<std::string> AllLines(TJamBase& base, std::uint16_t max = 79) {
    std::vector<std::string> lines;
    base.StartText();
    std::string line;
    for (int guard = 0; !base.EndOfText(); ++guard) {
        if (guard > 200000) {
            ADD_FAILURE() << "line reader does not end";
            break;
        }
        // The same string is passed each time, so the reader must replace its old contents for the
        // collected lines to be right.
        base.NextTextLine(line, max);
        lines.push_back(line);
    }
    return lines;
}

class JamTest : public ::testing::Test {
protected:
    void SetUp() override {
        ClockSetTimeZone("UTC");
        ClockFixNow(kNow);
    }
    void TearDown() override {
        ClockReleaseNow();
        ClockSetTimeZone("");
    }
    // Joins without a separator, so Path() has to end in one for the files to land inside the
    // directory.
    std::string Stem(const std::string& name = "area") const { return Dir.Path() + name; }
    // An opened base, created when missing.
    bool OpenNew(TJamBase& base, const std::string& name = "area") {
        base.SetBasePath(Stem(name));
        base.SetTempFile(Dir.Path() + "msgbuf.tmp");
        // An existing header file is opened as it is, which lets two objects share one base by
        // calling this in turn.
        if (!testsupport::FileExists(Stem(name) + ".jhr") && !base.CreateBase()) return false;
        return base.Open() == 0;
    }

    testsupport::TempDir Dir;
};

}  // namespace jamtest
