/*
 * Builds message bases from plain structs and takes them apart again by byte offset. Raw makes an
 * ordinary message that a test can alter, and RawBase::Write lays the messages out in the .jhr,
 * .jdt, .jdx and .jlr files of one stem. After the process under test has run, ReadStored and
 * ReadLastReads return what is stored for comparison, and CheckBase names the first broken rule.
 * ReadStored skips records it cannot follow, so a comparison of contents does not replace
 * CheckBase.
 */
#pragma once
// JAM bases written and read byte for byte, for the tests of the processes
// that rebuild bases: a writer that sets every header field (as software
// other than ours may have written them), a reader of the stored bytes, and
// an independent check of a base's invariants.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "bbs/jam/jam.h"
#include "tests/bbs/jam/jam_fixture.h"
#include "tests/support/tempdir.h"

namespace keldotest {

using jamtest::Get32;
using jamtest::RefCrc;

// One message as it is to be stored. The writer fills in the number, the
// text offset and length and SubfieldLen; everything else is as given.
struct RawMessage {
    RecJamMsgHeader Header{};
    std::string Subfields;
    std::string Text;
    std::uint32_t UserCrc = 0xFFFFFFFFu;
    bool Deleted = false;  // Deleted attribute, index record all $FF
};

// Sender, recipient and subject subfields, text lines ended by CR.
inline RawMessage Raw(const std::string& from, const std::string& to, const std::string& subject,
                      const std::vector<std::string>& lines = {"Hello."}, std::uint32_t attributes = JamAttr::Local) {
    // The dates lie 100 seconds apart, so a process that mixed up the two fields would be noticed.
    // UserCrc is taken from the recipient, as CheckBase demands of the index; a test that changes
    // the recipient subfield has to change it too.
    RawMessage m;
    m.Header.Revision = 1;
    m.Header.MsgIdCrc = 0xFFFFFFFFu;
    m.Header.ReplyCrc = 0xFFFFFFFFu;
    m.Header.PasswordCRC = 0xFFFFFFFFu;
    m.Header.DateWritten = 1582000000;
    m.Header.DateProcessed = 1582000100;
    m.Header.Attribute = attributes | JamAttr::TypeLocal;
    m.Subfields = jamtest::Subfield(JamSubfieldId::SenderName, from) + jamtest::Subfield(JamSubfieldId::ReceiverName, to) +
                  jamtest::Subfield(JamSubfieldId::Subject, subject);
    for (const std::string& l : lines) m.Text += l + "\r";
    m.UserCrc = RefCrc(to);
    return m;
}

struct RawBase {
    std::uint32_t BaseMsgNum = 1;
    std::uint32_t DateCreated = 1500000000;
    std::uint32_t ModCounter = 40;
    std::uint32_t PasswordCrc = 0xFFFFFFFFu;
    // Signature and five numbers take 24 bytes, so 1000 more complete the 1024-byte header.
    // Another length would shift the message headers after their offsets have gone into the index.
    std::string Reserved = std::string(1000, '\0');
    std::vector<RawMessage> Messages;
    std::vector<RecJamLastRead> LastReads;
    bool WriteLastReads = true;

    bool Write(const std::string& stem) const {
        std::string jhr, jdt, jdx;
        std::uint32_t active = 0;
        // Room for the base header comes first, so jhr.size() is the true file offset of each
        // message header, beginning at 1024.
        jhr.resize(1024);
        for (std::size_t i = 0; i < Messages.size(); ++i) {
            // Works on a copy, which leaves the given messages as they were for later comparison.
            RawMessage m = Messages[i];
            std::memcpy(m.Header.Signature, "JAM", 4);
            // Deleted messages use up a number as well: with BaseMsgNum 5 the third message is 7
            // whatever became of the first two.
            m.Header.MessageNumber = BaseMsgNum + static_cast<std::uint32_t>(i);
            m.Header.TxtOffset = static_cast<std::uint32_t>(jdt.size());
            m.Header.TxtLen = static_cast<std::uint32_t>(m.Text.size());
            m.Header.SubfieldLen = static_cast<std::uint32_t>(m.Subfields.size());
            if (m.Deleted) m.Header.Attribute |= JamAttr::Deleted;
            // Has to be taken before the header is appended, while the size still equals its
            // offset.
            RecJamIndex idx{m.UserCrc, static_cast<std::uint32_t>(jhr.size())};
            // The header and text of a deleted message stay in the files; only the index stops
            // pointing at them, and the active count leaves it out.
            if (m.Deleted) idx = RecJamIndex{0xFFFFFFFFu, 0xFFFFFFFFu};
            else ++active;
            jdt += m.Text;
            jhr.append(reinterpret_cast<const char*>(&m.Header), sizeof m.Header);
            jhr += m.Subfields;
            jdx.append(reinterpret_cast<const char*>(&idx), sizeof idx);
        }
        std::string head = std::string("JAM") + '\0';
        // Written low byte first at offsets 4, 8, 12, 16 and 20. The readers below rely on 12 for
        // the active count and 20 for the base number.
        for (std::uint32_t v : {DateCreated, ModCounter, active, PasswordCrc, BaseMsgNum})
            for (int b = 0; b < 4; ++b) head += static_cast<char>((v >> (8 * b)) & 0xFF);
        head += Reserved;
        jhr.replace(0, 1024, head);
        std::string jlr;
        for (const RecJamLastRead& r : LastReads) jlr.append(reinterpret_cast<const char*>(&r), sizeof r);
        // With WriteLastReads off the .jlr file is not touched, so in a new directory it is absent
        // rather than empty.
        return testsupport::WriteFileBytes(stem + ".jhr", jhr) && testsupport::WriteFileBytes(stem + ".jdt", jdt) &&
               testsupport::WriteFileBytes(stem + ".jdx", jdx) &&
               (!WriteLastReads || testsupport::WriteFileBytes(stem + ".jlr", jlr));
    }
};

// A live message as stored: its 76 fixed bytes, subfields and text.
struct StoredMessage {
    std::uint32_t Number = 0;
    std::string Fixed;
    std::string Subfields;
    std::string Text;
    std::uint32_t UserCrc = 0;

    std::uint32_t Field(std::size_t offset) const { return Get32(Fixed, offset); }
    // The fixed bytes without number (48), text offset (60) and the reply
    // links (24, 28, 32): what a pack must keep.
    std::string Kept() const {
        std::string k = Fixed;
        // Overwrites in place and keeps the length at 76. Fields not named here, such as
        // attributes and lengths, still count in a comparison.
        for (std::size_t at : {24u, 28u, 32u, 48u, 60u}) k.replace(at, 4, 4, '\0');
        return k;
    }
};

inline std::vector<StoredMessage> ReadStored(const std::string& stem) {
    const std::string jhr = testsupport::ReadFileBytes(stem + ".jhr");
    const std::string jdt = testsupport::ReadFileBytes(stem + ".jdt");
    const std::string jdx = testsupport::ReadFileBytes(stem + ".jdx");
    std::vector<StoredMessage> out;
    if (jhr.size() < 1024) return out;
    const std::uint32_t base = Get32(jhr, 20);
    // An incomplete record at the end is ignored. The number comes from the position: with base 1,
    // the record at byte 16 is message 3.
    for (std::size_t i = 0; i + 8 <= jdx.size(); i += 8) {
        const std::uint32_t off = Get32(jdx, i + 4);
        // The 64-bit constant keeps the sum from wrapping for offsets close to the 32-bit maximum.
        if (off == 0xFFFFFFFFu || off + 76ull > jhr.size()) continue;
        StoredMessage m;
        m.Number = base + static_cast<std::uint32_t>(i / 8);
        m.Fixed = jhr.substr(off, 76);
        if (m.Field(52) & JamAttr::Deleted) continue;
        m.Subfields = jhr.substr(off + 76, m.Field(8));
        // substr throws when the start lies past the end, so the offset is held to the file size;
        // such a message then reads as having no text.
        m.Text = jdt.substr(std::min<std::size_t>(m.Field(60), jdt.size()), m.Field(64));
        m.UserCrc = Get32(jdx, i);
        out.push_back(m);
    }
    return out;
}

// "" when the base keeps the invariants of the format: header, counts,
// every live index record naming a whole header of its own number, whole
// subfields and texts that no other message shares, index CRCs of the
// recipients, reply links to live messages, one lastread record per user.
inline std::string CheckBase(const std::string& stem) {
    const std::string jhr = testsupport::ReadFileBytes(stem + ".jhr");
    const std::string jdt = testsupport::ReadFileBytes(stem + ".jdt");
    const std::string jdx = testsupport::ReadFileBytes(stem + ".jdx");
    const std::string jlr = testsupport::ReadFileBytes(stem + ".jlr");
    if (jhr.size() < 1024 || jhr.compare(0, 4, std::string("JAM\0", 4)) != 0) return "no base header";
    if (jdx.size() % 8 != 0) return "index of " + std::to_string(jdx.size()) + " bytes";
    if (jlr.size() % 16 != 0) return "lastread file of " + std::to_string(jlr.size()) + " bytes";
    const std::uint32_t base = Get32(jhr, 20);
    const std::size_t records = jdx.size() / 8;
    // Collected in a pass of its own, since a reply link may name a message that comes later in
    // the index.
    std::set<std::uint32_t> live;
    for (std::size_t i = 0; i < records; ++i)
        if (Get32(jdx, i * 8 + 4) != 0xFFFFFFFFu) live.insert(base + static_cast<std::uint32_t>(i));
    if (Get32(jhr, 12) != live.size())
        return "ActiveMsgs " + std::to_string(Get32(jhr, 12)) + ", live " + std::to_string(live.size());
    std::vector<std::pair<std::uint64_t, std::uint64_t>> headers, texts;
    for (std::size_t i = 0; i < records; ++i) {
        const std::uint64_t off = Get32(jdx, i * 8 + 4);
        if (off == 0xFFFFFFFFu) continue;
        const std::string at = "#" + std::to_string(base + i) + ": ";
        if (off < 1024 || off + 76 > jhr.size()) return at + "header outside the file";
        if (jhr.compare(off, 4, std::string("JAM\0", 4)) != 0) return at + "no header signature";
        if (Get32(jhr, off + 48) != base + i) return at + "header of #" + std::to_string(Get32(jhr, off + 48));
        if (Get32(jhr, off + 52) & JamAttr::Deleted) return at + "live index, deleted header";
        const std::uint64_t subLen = Get32(jhr, off + 8);
        if (off + 76 + subLen > jhr.size()) return at + "subfields outside the file";
        const std::string area = jhr.substr(off + 76, subLen);
        // Each subfield is 8 bytes, with the id in the first two and the length at 4, followed by
        // its data: a recipient "Bob" takes 11. Id 3 supplies the name for the CRC check; with
        // several, the last counts, and with none the CRC is that of an empty name.
        std::size_t pos = 0;
        std::string to;
        while (pos + 8 <= area.size()) {
            const std::uint32_t len = Get32(area, pos + 4);
            if (pos + 8 + len > area.size()) return at + "subfield runs past its area";
            if ((static_cast<unsigned char>(area[pos]) | (static_cast<unsigned char>(area[pos + 1]) << 8)) == 3)
                to = area.substr(pos + 8, len);
            pos += 8 + len;
        }
        // Between one and seven bytes left over cannot form a subfield header.
        if (pos != area.size()) return at + "subfield area not whole";
        if (Get32(jdx, i * 8) != RefCrc(to)) return at + "index CRC is not the recipient's";
        // Held in 64 bits so that offset plus length cannot wrap and pass the bounds check.
        const std::uint64_t txt = Get32(jhr, off + 60), txtLen = Get32(jhr, off + 64);
        if (txt + txtLen > jdt.size()) return at + "text outside the file";
        for (std::size_t link : {24u, 28u, 32u}) {
            const std::uint32_t n = Get32(jhr, off + link);
            if (n != 0 && live.count(n) == 0) return at + "link to #" + std::to_string(n) + ", no live message";
        }
        headers.emplace_back(off, off + 76 + subLen);
        // An empty text owns no bytes, so its offset may fall anywhere within the file.
        if (txtLen > 0) texts.emplace_back(txt, txt + txtLen);
    }
    // After sorting, comparing neighbours is enough to find an overlap. Ends are exclusive: a
    // header range 1024 to 1140 may be followed by one that starts at 1140.
    for (auto* ranges : {&headers, &texts}) {
        std::sort(ranges->begin(), ranges->end());
        for (std::size_t i = 1; i < ranges->size(); ++i)
            if ((*ranges)[i].first < (*ranges)[i - 1].second) return "two messages share bytes";
    }
    // The user is told by the number at offset 4 of the 16-byte record; insert reports false when
    // it has been seen before.
    std::set<std::uint32_t> users;
    for (std::size_t i = 0; i + 16 <= jlr.size(); i += 16)
        if (!users.insert(Get32(jlr, i + 4)).second) return "two lastread records of user " + std::to_string(Get32(jlr, i + 4));
    return "";
}

// The lastread records in file order.
inline std::vector<RecJamLastRead> ReadLastReads(const std::string& stem) {
    const std::string jlr = testsupport::ReadFileBytes(stem + ".jlr");
    // The division drops an incomplete record at the end, and the check below avoids copying from
    // or to an empty buffer.
    std::vector<RecJamLastRead> out(jlr.size() / sizeof(RecJamLastRead));
    if (!out.empty()) std::memcpy(out.data(), jlr.data(), out.size() * sizeof(RecJamLastRead));
    return out;
}

}  // namespace keldotest
