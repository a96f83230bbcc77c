/*
 * Writes and reads QWK message files in 128-byte blocks, and decodes the 6-byte records of
 * qlr.dat. QwkMessageFile puts a blank-filled first block before the output of QwkMessageBytes for
 * each message. ParseQwkMessageFile steps from header to header by the block count stored in each
 * one, so that count decides where the next message is looked for.
 */
#include "tests/support/qwkpacket.h"

#include <cctype>

namespace testsupport {

namespace {

constexpr std::size_t kBlock = 128;
constexpr char kLineEnd = static_cast<char>(0xE3);

// Cuts or blank-fills to exactly width, which keeps every later header field at its offset.
std::string Field(const std::string& text, std::size_t width) {
    std::string f = text.substr(0, width);
    f.resize(width, ' ');
    return f;
}

std::string TrimRight(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

std::string Trim(std::string s) {
    s = TrimRight(s);
    std::size_t b = s.find_first_not_of(' ');
    return b == std::string::npos ? std::string() : s.substr(b);
}

std::uint16_t Get16(const std::string& b, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) | (static_cast<unsigned char>(b[at + 1]) << 8));
}

}  // namespace

std::string QwkMessageBytes(const QwkTestMessage& m, std::uint16_t logical) {
    std::string text;
    for (const std::string& line : m.Lines) text += line + kLineEnd;
    // Rounds up: 128 bytes of text take 1 block, 129 take 2, and no text takes none.
    const std::size_t textBlocks = (text.size() + kBlock - 1) / kBlock;
    text.resize(textBlocks * kBlock, ' ');
    // The pieces must add up to 128 bytes: To starts at 21, From at 46, Subject at 71, Reference
    // at 108, the block count at 116 and the conference at 123, where the parser reads them.
    std::string h;
    h += m.Status;
    h += Field(m.Number, 7);
    h += Field(m.Date, 8);
    h += Field(m.Time, 5);
    h += Field(m.To, 25);
    h += Field(m.From, 25);
    h += Field(m.Subject, 25);
    h += std::string(12, ' ');
    h += Field(m.Reference, 8);
    // The count includes the header block, hence the + 1.
    h += Field(m.BlocksField.empty() ? std::to_string(textBlocks + 1) : m.BlocksField, 6);
    h += static_cast<char>(0xFF);
    h += static_cast<char>(m.Conference & 0xFF);
    h += static_cast<char>(m.Conference >> 8);
    h += static_cast<char>(logical & 0xFF);
    h += static_cast<char>(logical >> 8);
    h += ' ';
    return h + text;
}

std::string QwkMessageFile(const std::string& firstBlockText, const std::vector<QwkTestMessage>& messages) {
    std::string out = Field(firstBlockText, kBlock);
    std::uint16_t n = 0;
    for (const QwkTestMessage& m : messages) {
        // Counts messages with their own Logical number too: Logical values 0, 9, 0 are written as
        // 1, 9, 3.
        ++n;
        out += QwkMessageBytes(m, m.Logical ? m.Logical : n);
    }
    return out;
}

QwkTestPacket ParseQwkMessageFile(const std::string& bytes) {
    QwkTestPacket p;
    // Parsing goes on after this error, and a later one replaces its text.
    if (bytes.size() % kBlock != 0) p.Error = "size is not a multiple of 128";
    p.FirstBlock = bytes.substr(0, kBlock);
    std::size_t at = kBlock;
    while (at + kBlock <= bytes.size()) {
        const std::string h = bytes.substr(at, kBlock);
        QwkTestMessage m;
        m.RawHeader = h;
        m.Status = h[0];
        m.Number = Trim(h.substr(1, 7));
        m.Date = h.substr(8, 8);
        m.Time = h.substr(16, 5);
        m.To = TrimRight(h.substr(21, 25));
        m.From = TrimRight(h.substr(46, 25));
        m.Subject = Trim(h.substr(71, 25));
        m.Reference = Trim(h.substr(108, 8));
        m.BlocksField = h.substr(116, 6);
        m.Conference = Get16(h, 123);
        m.Logical = Get16(h, 125);
        const std::string count = Trim(m.BlocksField);
        bool digits = !count.empty();
        for (char c : count) digits = digits && std::isdigit(static_cast<unsigned char>(c));
        // The digit test comes first, so stoul never sees empty or non-numeric text, and six
        // digits cannot overflow it. A count of 0 must be refused, as at would not advance and
        // blocks - 1 would wrap.
        if (!digits || std::stoul(count) == 0) {
            p.Error = "bad block count '" + m.BlocksField + "'";
            return p;
        }
        const std::size_t blocks = std::stoul(count);
        if (at + blocks * kBlock > bytes.size()) {
            p.Error = "message cut short";
            return p;
        }
        // The header is one of the counted blocks, so a count of 3 gives 256 bytes of text.
        m.RawText = bytes.substr(at + kBlock, (blocks - 1) * kBlock);
        // Drops the block filling, which would otherwise be read as one more line after the last
        // line end.
        std::string text = TrimRight(m.RawText);
        std::size_t pos = 0;
        while (pos < text.size()) {
            std::size_t e = text.find(kLineEnd, pos);
            // A last line without its line end is still kept.
            if (e == std::string::npos) e = text.size();
            m.Lines.push_back(text.substr(pos, e - pos));
            pos = e + 1;
        }
        p.Messages.push_back(m);
        at += blocks * kBlock;
    }
    return p;
}

std::vector<std::pair<std::uint16_t, std::int32_t>> ParseQlr(const std::string& bytes) {
    std::vector<std::pair<std::uint16_t, std::int32_t>> out;
    // An incomplete record at the end is ignored.
    for (std::size_t at = 0; at + 6 <= bytes.size(); at += 6) {
        std::uint32_t n = 0;
        // Goes from the highest byte down, as the number is stored low byte first: bytes 01 00 05
        // 00 00 00 give base 1, number 5.
        for (int i = 3; i >= 0; --i) n = (n << 8) | static_cast<unsigned char>(bytes[at + 2 + i]);
        out.emplace_back(Get16(bytes, at), static_cast<std::int32_t>(n));
    }
    return out;
}

QwkTestMessage QwkHubMessage(std::uint16_t conference, const std::string& subject) {
    QwkTestMessage m;
    m.Conference = conference;
    // Number repeats the conference as text, while Logical stays 0, so QwkMessageFile numbers the
    // message by its position.
    m.Number = std::to_string(conference);
    m.From = "Carol";
    m.To = "All";
    m.Subject = subject;
    m.Date = "02/16/20";
    m.Time = "13:07";
    m.Lines = {"Line one", "", "Line three"};
    return m;
}

}  // namespace testsupport
