// JAM message bases from outside: the four files of a base (.jhr, .jdt,
// .jdx, .jlr) are the input's first four parts; the fifth says how the
// files are named and what to write.
//
// The base is opened, walked forwards and backwards (the same live
// messages, the ones the index names, in order), every message's header
// and text read to the end; a user's lastread record is set; one header is
// rewritten in place; a new message is written, read back and deleted.
// After each change the base must still be valid: the counters moved by
// exactly one, the new index record points at the new header with the
// recipient's CRC, the header's text lies at the old end of the .jdt, and
// no byte of what was there before changed. A write that fails leaves the
// four files as they were.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "bbs/jam/jam.h"
#include "fuzz/support/fuzz.h"
#include "lib/platform/clock.h"
#include "lib/text/strings.h"

namespace {

// Fixed so that a given input always runs the same way. In UTC it is the same moment as the
// DateTime given to SetDate further down, so the two must change together.
constexpr std::int64_t kNow = 1700000000;
// The first four values index the input parts, kExt and Files::f alike, so their order has to
// match kExt. kParts is the count handed to SplitParts and must stay last.
enum Part { kJhr, kJdt, kJdx, kJlr, kControl, kParts };
const char* const kExt[] = {"jhr", "jdt", "jdx", "jlr"};

// Gives 0 when the four bytes do not all lie inside the string, so expected values can be taken
// from cut files without a bounds check at the call. The bytes are copied in the machine's own
// order, and memcpy allows offsets that are not aligned.
std::uint32_t Get32(const std::string& b, std::size_t at) {
    std::uint32_t v = 0;
    if (at + 4 <= b.size()) std::memcpy(&v, b.data() + at, 4);
    return v;
}

// A snapshot of the four files, indexed by Part. Equality is byte for byte, which is how the
// checks show that a step left the base alone.
struct Files {
    std::string f[4];
    bool operator==(const Files& o) const {
        return std::equal(std::begin(f), std::end(f), std::begin(o.f));
    }
};

class Fixture {
public:
    explicit Fixture(bool upper) : upper(upper) {}
    // The stem stays lower case even when Name gives upper-case names such as base/B.JHR, so with
    // that flag the base has to be found under names that differ in case from the path it was
    // given.
    std::string Stem() const { return zfuzz::Root() + "base/b"; }
    std::string Name(int i) const {
        return zfuzz::Root() + "base/" + (upper ? std::string("B.") + UpperStr(kExt[i]) : std::string("b.") + kExt[i]);
    }
    Files Read() const {
        Files r;
        for (int i = 0; i < 4; ++i) r.f[i] = zfuzz::ReadFileBytes(Name(i));
        return r;
    }
    bool upper;
};

// Live message numbers as the index names them.
std::vector<std::int64_t> LiveFromIndex(const Files& fl) {
    // The expected result of a walk, worked out from the raw bytes and not through TJamBase. A
    // message number is the base number plus the record's position: base 1 with three records, the
    // middle one kJamNone, gives 1 and 3. The sum is 64 bits wide, so a base number near the top
    // does not wrap. A torn record at the end is dropped by the division.
    std::vector<std::int64_t> live;
    const std::int64_t base = Get32(fl.f[kJhr], 20);
    const std::size_t records = fl.f[kJdx].size() / 8;
    for (std::size_t i = 0; i < records; ++i)
        if (Get32(fl.f[kJdx], i * 8 + 4) != kJamNone) live.push_back(base + static_cast<std::int64_t>(i));
    return live;
}

// Reads the current message whole; the number of text lines is bounded
// by the bytes they come from.
void ReadWhole(TJamBase& b) {
    // The header comes first because the bound below is built from its TxtLen and the subfields.
    // Its status is not tested: a damaged message must also give fields within their lengths and a
    // text that ends.
    b.ReadHeader();
    FUZZ_CHECK(b.GetFrom().size() <= 65 && b.GetTo().size() <= 65 && b.GetSubject().size() <= 100, "header fields");
    b.StartText();
    const std::size_t bound = b.Header().TxtLen + b.Subfields().size() + 2;
    std::string line;
    std::size_t lines = 0;
    while (!b.EndOfText()) {
        // The width asked for is 79, while the check below allows 80 characters. A longer line
        // passes only if the subfields hold at least that many bytes, since a line made from a
        // subfield is not held to the width.
        b.NextTextLine(line, 79);
        FUZZ_CHECK(++lines <= bound, "the line reader does not end");
        // Kludge lines come whole (a CR inside a stored kludge starts a line
        // of its own); text lines are broken after 80 characters.
        if (line.empty() || line[0] != '\x01')
            FUZZ_CHECK(line.size() <= 80 || line.size() <= b.Subfields().size(),
                       "a text line of " + std::to_string(line.size()));
    }
}

// Collects the message numbers in walking order, and with read set also reads each message where
// it stands. Reading must not move the current message, or the walk would differ from the index.
std::vector<std::int64_t> WalkForward(TJamBase& b, std::size_t bound, bool read) {
    std::vector<std::int64_t> seen;
    for (b.SeekMessage(0); b.MessageFound(); b.NextLiveMessage()) {
        FUZZ_CHECK(seen.size() <= bound, "the forward walk does not end");
        // Numbers must rise strictly, so a message given twice fails here as well as one out of
        // order.
        FUZZ_CHECK(seen.empty() || b.CurrentMessage() > seen.back(), "the forward walk goes back");
        seen.push_back(b.CurrentMessage());
        if (read) ReadWhole(b);
    }
    return seen;
}

std::vector<std::int64_t> WalkBackward(TJamBase& b, std::size_t bound) {
    std::vector<std::int64_t> seen;
    // A forward walk ends one past the highest message.
    for (b.SeekMessage(0xFFFFFFFFu); b.MessageFound(); b.NextLiveMessage()) {
    }
    // No message is current at this point, so the first step back comes before the first test;
    // testing first would end the loop at once.
    for (b.PrevLiveMessage(); b.MessageFound(); b.PrevLiveMessage()) {
        FUZZ_CHECK(seen.size() <= bound, "the backward walk does not end");
        seen.push_back(b.CurrentMessage());
    }
    // Turned round so that the result compares directly with the ascending list from the index.
    std::reverse(seen.begin(), seen.end());
    return seen;
}

// Lines of the new message: the control part's lines, without the bytes
// the reader drops, and a long one now and then to go past the buffer.
std::vector<std::string> TextLines(const std::string& text, std::uint8_t flags) {
    // Empty lines inside the text are kept, but a final newline adds none: "a\n\nb" gives "a", ""
    // and "b", while "a\n" gives only "a". The list must hold what the reader will return, as it
    // is compared line by line after the write.
    std::vector<std::string> out;
    std::string cur;
    for (char ch : text) {
        if (ch == '\n') {
            out.push_back(cur);
            cur.clear();
        } else if (ch != '\r' && ch != '\0' && ch != '\x8d') {
            cur += ch;
        }
    }
    if (!cur.empty()) out.push_back(cur);
    if (flags & 0x20) out.push_back(std::string(33000, 'x'));
    return out;
}

}  // namespace

// With the zone and the clock fixed, nothing the library takes from the time can differ between
// two runs of one input.
void FuzzSetUp() {
    ClockSetTimeZone("UTC");
    ClockFixNow(kNow);
}

// The seeds start from a base the library itself writes in the scratch root, so they follow its
// real layout. The files are then read into memory, and the damaged seeds are made from copies.
void FuzzSeeds(zfuzz::Seeds& seeds) {
    // A base written by the library: several messages, kludges, a deleted one.
    zfuzz::ResetRoot();
    Fixture fx(false);
    TJamBase b;
    b.SetBasePath(fx.Stem());
    b.SetTempFile(zfuzz::Root() + "msgbuf.tmp");
    zfuzz::WriteFileBytes(zfuzz::Root() + "base/.keep", "");
    b.CreateBase();
    b.Open();
    const char* const subjects[] = {"First", "Second", "Third"};
    for (int i = 0; i < 3; ++i) {
        b.StartNewMessage();
        b.SetMailType(JamMailType::Echo);
        b.SetFrom("Sender " + std::to_string(i));
        // One message has no recipient, so the seeds also hold an empty name.
        b.SetTo(i == 1 ? "" : "All");
        b.SetSubject(subjects[i]);
        b.SetOrigAddress(RecNetAddress{2, 250, 1, 0});
        b.AddControlLine("\x01MSGID: 2:250/1 1234567" + std::to_string(i));
        b.AddControlLine("\x01PID: Fuzz 1");
        b.AddControlLine("\x01SEEN-BY: 250/1 2");
        b.AddTextLine("Line one of message " + std::to_string(i));
        // Far wider than the 79 columns ReadWhole asks for, so reading it has to break the line.
        b.AddTextLine(std::string(200, 'w') + " wrapped");
        b.AddTextLine("\x01" "KLUDGE in the text");
        b.WriteMessage(-1);
    }
    b.SeekMessage(2);
    b.ReadHeader();
    b.DeleteMessage();
    b.SetLastRead(1, "Reader", 2);
    b.Close();
    const Files good = fx.Read();
    const std::string control = std::string("\x05\x00\x00\x00") + "Somebody\nA subject\nHello\nSecond line\n";
    auto parts = [&](const Files& f, const std::string& c) {
        return std::vector<std::string>{f.f[0], f.f[1], f.f[2], f.f[3], c};
    };
    seeds.AddParts("valid", parts(good, control));
    seeds.AddParts("valid-upper-case-names", parts(good, std::string("\x03\x01\x00\x00") + "All\nUpper\ntext\n"));

    // The damages the unit tests use, on the second live message.
    const std::uint32_t second = Get32(good.f[kJdx], 8 + 4);
    // Each damage works on its own copy of the good files, so damages do not add up from one seed
    // to the next.
    auto damaged = [&](const char* name, auto change) {
        Files d = good;
        change(d);
        seeds.AddParts(name, parts(d, control));
    };
    // A write that would pass the end is dropped, so this changes bytes but never makes a file
    // longer.
    auto put32 = [](std::string& s, std::size_t at, std::uint32_t v) {
        if (at + 4 <= s.size()) std::memcpy(s.data() + at, &v, 4);
    };
    damaged("jhr-cut-in-header", [&](Files& d) { d.f[kJhr].resize(second + 40); });
    damaged("jhr-cut-in-subfields", [&](Files& d) { d.f[kJhr].resize(d.f[kJhr].size() - 3); });
    damaged("offset-past-end", [&](Files& d) { put32(d.f[kJdx], 12, 0x7FFFFFF0u); });
    damaged("huge-subfield-length", [&](Files& d) { put32(d.f[kJhr], second + 8, 0xFFFFFFF0u); });
    damaged("huge-datlen", [&](Files& d) { put32(d.f[kJhr], second + 76 + 4, 0xFFFFFFFFu); });
    damaged("text-past-end", [&](Files& d) { put32(d.f[kJhr], second + 64, 5000); });
    damaged("text-offset-top", [&](Files& d) {
        put32(d.f[kJhr], second + 60, 0xFFFFFFFFu);
        put32(d.f[kJhr], second + 64, 0xFFFFFFFFu);
    });
    damaged("jdt-cut", [&](Files& d) { d.f[kJdt].resize(d.f[kJdt].size() - 4); });
    damaged("jdx-torn-record", [&](Files& d) { d.f[kJdx] += "\x01\x02"; });
    damaged("jlr-torn-record", [&](Files& d) { d.f[kJlr] += "\x01\x02\x03"; });
    damaged("base-number-near-top", [&](Files& d) { put32(d.f[kJhr], 20, 0xFFFFFFFEu); });
    damaged("base-number-zero", [&](Files& d) { put32(d.f[kJhr], 20, 0); });
    damaged("short-base-header", [&](Files& d) { d.f[kJhr].resize(100); });
    damaged("counters-at-top", [&](Files& d) {
        put32(d.f[kJhr], 8, 0xFFFFFFFFu);
        put32(d.f[kJhr], 12, 0xFFFFFFFFu);
    });
    seeds.AddParts("jdx-missing", parts(good, std::string("\x04") + "x\n"));
    seeds.AddParts("spilled-text", parts(good, std::string("\x20\x07") + "Long\nSpill\nshort\n"));
    zfuzz::ResetRoot();
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::string> parts = zfuzz::SplitParts(data, size, kParts);
    const std::string& control = parts[kControl];
    // The control part holds flags in byte 0, a user id in byte 1 and text from byte 4 on. Flag
    // 0x01 picks upper-case names, 0x04 leaves out the .jdx, 0x08 leaves out the .jlr, 0x10 adds a
    // destination address, 0x20 adds the long line, and the top two bits choose the mail type.
    const std::uint8_t flags = control.empty() ? 0 : static_cast<std::uint8_t>(control[0]);
    const std::uint32_t userId = control.size() >= 2 ? static_cast<std::uint8_t>(control[1]) : 0;
    const std::string rest = control.size() > 4 ? control.substr(4) : std::string();

    zfuzz::ResetRoot();
    Fixture fx(flags & 0x01);
    for (int i = 0; i < 4; ++i) {
        // A missing .jdx does not open; a missing .jlr is made when written.
        if ((i == kJdx && (flags & 0x04)) || (i == kJlr && (flags & 0x08))) continue;
        FUZZ_CHECK(zfuzz::WriteFileBytes(fx.Name(i), parts[i]), fx.Name(i));
    }
    const std::string temp = zfuzz::Root() + "msgbuf.tmp";

    TJamBase b;
    b.SetBasePath(fx.Stem());
    b.SetTempFile(temp);
    // Taken before the base is opened, so that a change made by opening it shows up too.
    const Files start = fx.Read();
    // After a refused open the object is still used on purpose: seeking must find nothing, a write
    // must report an error, and the files must stay as they were.
    if (b.Open() != 0) {
        FUZZ_CHECK(!b.IsOpen(), "a base that did not open is open");
        b.SeekMessage(1);
        FUZZ_CHECK(!b.MessageFound(), "a message in a base that did not open");
        b.StartNewMessage();
        b.AddTextLine("x");
        FUZZ_CHECK(b.WriteMessage(0) != 0, "a write into a base that did not open");
        FUZZ_CHECK(fx.Read() == start, "a base that did not open changed");
        return 0;
    }
    FUZZ_CHECK(parts[kJhr].size() >= kJamBaseHeaderSize && !(flags & 0x04), "a base without its files opened");

    const std::vector<std::int64_t> live = LiveFromIndex(start);
    const std::size_t records = start.f[kJdx].size() / 8;
    const std::int64_t baseNum = Get32(start.f[kJhr], 20);
    // The highest number is base + records - 1, held to 32 bits. Base 1 with three records gives
    // 3; base 0 with none gives -1, held to 0; base 0xFFFFFFFE with three records would be
    // 0x100000000, held to 0xFFFFFFFF.
    FUZZ_CHECK(b.HighMessage() == static_cast<std::uint32_t>(std::clamp<std::int64_t>(
                                      baseNum + static_cast<std::int64_t>(records) - 1, 0, 0xFFFFFFFFll)),
               "HighMessage");
    FUZZ_CHECK(WalkForward(b, records, true) == live, "the forward walk missed or invented messages");
    FUZZ_CHECK(WalkBackward(b, records) == live, "the backward walk differs");
    FUZZ_CHECK(fx.Read() == start, "reading changed the base");

    // Lastread: the user's first record, then set and found again.
    std::uint32_t wantLast = 0;
    // Stays -1 when the user has no record. The scan stops at the first match, so with duplicate
    // user ids the first one counts, and a torn record at the end is not looked at.
    std::int64_t at = -1;
    const std::string& jlr = start.f[kJlr];
    for (std::size_t i = 0; i + 16 <= jlr.size() && at < 0; i += 16)
        if (Get32(jlr, i + 4) == userId) {
            at = static_cast<std::int64_t>(i / 16);
            wantLast = Get32(jlr, i + 12);
        }
    FUZZ_CHECK(b.GetLastRead(userId) == wantLast, "GetLastRead");
    const std::uint32_t mark = static_cast<std::uint32_t>(live.empty() ? 7 : live.back());
    FUZZ_CHECK(b.SetLastRead(userId, "Fuzz Reader", mark), "SetLastRead");
    FUZZ_CHECK(b.GetLastRead(userId) == mark, "SetLastRead did not stick");
    {
        // Builds the whole .jlr expected after SetLastRead. A known user's record keeps its other
        // bytes; a new user's record is appended with the name's CRC and the id.
        std::string want = jlr;
        std::string rec(16, '\0');
        if (at >= 0) {
            rec = jlr.substr(static_cast<std::size_t>(at) * 16, 16);
        } else {
            const std::uint32_t crc = JamCrc("Fuzz Reader");
            std::memcpy(rec.data(), &crc, 4);
            std::memcpy(rec.data() + 4, &userId, 4);
            at = static_cast<std::int64_t>(jlr.size() / 16);
            // A torn tail is cut before the new record goes in: 35 bytes hold two whole records,
            // so the file shrinks to 32 and then grows to 48.
            want.resize(static_cast<std::size_t>(at) * 16);
        }
        std::memcpy(rec.data() + 8, &mark, 4);
        std::memcpy(rec.data() + 12, &mark, 4);
        if (want.size() < static_cast<std::size_t>(at) * 16 + 16) want.resize(static_cast<std::size_t>(at) * 16 + 16);
        want.replace(static_cast<std::size_t>(at) * 16, 16, rec);
        FUZZ_CHECK(zfuzz::ReadFileBytes(fx.Name(kJlr)) == want, "SetLastRead changed other records");
    }

    // One header rewritten in place: its 76 bytes and nothing else.
    Files before = fx.Read();
    // Tries the live messages until one header reads without error, checks that one and stops.
    // Unreadable headers are passed over, as there is nothing whole to write back.
    for (std::int64_t n : live) {
        b.SeekMessage(static_cast<std::uint32_t>(n));
        b.ReadHeader();
        if (b.IoStatus != 0) continue;
        // Flipping the flag makes the header differ from the stored one, so a rewrite that did
        // nothing would be noticed.
        b.SetRead(!b.IsRead());
        FUZZ_CHECK(b.RewriteHeader(), "RewriteHeader of a header read whole");
        const std::size_t offset = Get32(before.f[kJdx], static_cast<std::size_t>(n - baseNum) * 8 + 4);
        std::string want = before.f[kJhr];
        want.replace(offset, sizeof(RecJamMsgHeader), reinterpret_cast<const char*>(&b.Header()),
                     sizeof(RecJamMsgHeader));
        Files after = fx.Read();
        FUZZ_CHECK(after.f[kJhr] == want, "RewriteHeader changed other bytes");
        // The .jhr has been checked above, so the old one is put back and a single comparison then
        // covers the other three files.
        after.f[kJhr] = before.f[kJhr];
        FUZZ_CHECK(after == before, "RewriteHeader changed another file");
        break;
    }

    // A new message.
    std::vector<std::string> fields;
    {
        // Three lines give recipient, subject and kludge text, each cut to 200 characters, which
        // is still longer than the header fields hold. Whatever follows is the body, uncut. When
        // newlines run out the remaining fields are empty: "Bob\nHi" gives "Bob", "Hi", "" and "".
        std::size_t s = 0;
        for (int i = 0; i < 3; ++i) {
            std::size_t nl = rest.find('\n', s);
            fields.push_back(rest.substr(s, nl == std::string::npos ? std::string::npos : nl - s).substr(0, 200));
            s = nl == std::string::npos ? rest.size() : nl + 1;
        }
        fields.push_back(rest.substr(std::min(s, rest.size())));
    }
    const std::vector<std::string> lines = TextLines(fields[3], flags);
    // A fresh snapshot is needed because the lastread record and perhaps one header have changed
    // since the start.
    before = fx.Read();
    const std::size_t oldRecords = before.f[kJdx].size() / 8;
    const std::uint32_t oldMod = Get32(before.f[kJhr], 8);
    const std::uint32_t oldActive = Get32(before.f[kJhr], 12);
    const std::uint32_t base = Get32(before.f[kJhr], 20);
    b.StartNewMessage();
    b.SetMailType(static_cast<JamMailType>((flags >> 6) % 3));
    b.SetTo(fields[0]);
    b.SetFrom("Fuzz Writer");
    b.SetSubject(fields[1]);
    b.SetDate(DateTime{2023, 11, 14, 22, 13, 20});
    if (flags & 0x10) b.SetDestAddress(RecNetAddress{2, 250, 1, 7});
    b.AddControlLine("\x01" + fields[2]);
    for (const std::string& l : lines) b.AddTextLine(l);
    const std::uint16_t wr = b.WriteMessage(kNow);
    // Checked before the result is looked at, because the temporary file must be gone after a
    // failed write as well.
    FUZZ_CHECK(!zfuzz::FileExists(temp), "the temporary text file is left");
    Files after = fx.Read();
    if (wr != 0) {
        FUZZ_CHECK(after == before, "a failed write changed the base (" + std::to_string(wr) + ")");
        // The one accepted reason for failing is a message number that does not fit 32 bits. With
        // base 0xFFFFFFFE and one record the next number is 0xFFFFFFFF and the write must succeed;
        // with two records it may fail.
        FUZZ_CHECK(base + static_cast<std::uint64_t>(oldRecords) > 0xFFFFFFFFull,
                   "a write failed: " + std::to_string(wr));
        return 0;
    }
    const std::int64_t number = static_cast<std::int64_t>(base) + static_cast<std::int64_t>(oldRecords);
    const std::string& jhr = after.f[kJhr];
    // The old end of the .jhr, where the new header must begin. The offsets added to it below are
    // fields of that header.
    const std::size_t hdr = before.f[kJhr].size();
    // Whole records are counted, so a torn tail must be written over and not kept: an index of 26
    // bytes has three records and must become 32 bytes, not 34.
    FUZZ_CHECK(after.f[kJdx].size() == oldRecords * 8 + 8, "the index did not grow by one record");
    FUZZ_CHECK(after.f[kJdx].compare(0, oldRecords * 8, before.f[kJdx], 0, oldRecords * 8) == 0,
               "old index records changed");
    // The CRC is taken over the recipient as stored, cut to 65 characters, and not over the longer
    // name passed to SetTo.
    FUZZ_CHECK(Get32(after.f[kJdx], oldRecords * 8) == JamCrc(fields[0].substr(0, 65)), "the index CRC");
    FUZZ_CHECK(Get32(after.f[kJdx], oldRecords * 8 + 4) == hdr, "the index offset");
    FUZZ_CHECK(jhr.size() >= hdr + sizeof(RecJamMsgHeader), "no header written");
    // (The base header's own signature is not checked when a base opens.)
    FUZZ_CHECK(jhr.compare(hdr, 4, std::string("JAM\0", 4)) == 0, "the new header's signature");
    FUZZ_CHECK(jhr.compare(kJamBaseHeaderSize, hdr - kJamBaseHeaderSize, before.f[kJhr], kJamBaseHeaderSize,
                           hdr - kJamBaseHeaderSize) == 0,
               "old headers changed");
    // Bytes 8 to 15 are left out of the comparison, as they hold the two counters checked next.
    FUZZ_CHECK(jhr.compare(0, 8, before.f[kJhr], 0, 8) == 0 && jhr.compare(16, 1008, before.f[kJhr], 16, 1008) == 0,
               "base header fields changed");
    // The sums are unsigned 32-bit, so a counter at 0xFFFFFFFF is expected to wrap to 0.
    FUZZ_CHECK(Get32(jhr, 8) == oldMod + 1u && Get32(jhr, 12) == oldActive + 1u, "the counters");
    FUZZ_CHECK(Get32(jhr, hdr + 48) == number, "the message number");
    FUZZ_CHECK(Get32(jhr, hdr + 60) == before.f[kJdt].size(), "the text offset");
    FUZZ_CHECK(Get32(jhr, hdr + 64) == after.f[kJdt].size() - before.f[kJdt].size(), "the text length");
    FUZZ_CHECK(Get32(jhr, hdr + 8) == jhr.size() - hdr - sizeof(RecJamMsgHeader), "the subfield length");
    FUZZ_CHECK(after.f[kJdt].compare(0, before.f[kJdt].size(), before.f[kJdt]) == 0, "old texts changed");
    FUZZ_CHECK(after.f[kJlr] == before.f[kJlr], "the lastread file changed");

    // Read back.
    b.SeekMessage(static_cast<std::uint32_t>(number));
    FUZZ_CHECK(b.MessageFound() && b.CurrentMessage() == number, "the new message is not found");
    b.ReadHeader();
    FUZZ_CHECK(b.IoStatus == 0, "the new header does not read");
    FUZZ_CHECK(b.GetTo() == fields[0].substr(0, 65) && b.GetSubject() == fields[1].substr(0, 100) &&
                   b.GetFrom() == "Fuzz Writer",
               "the new header's fields");
    b.StartText();
    std::vector<std::string> got;
    std::string line;
    while (!b.EndOfText()) {
        // The width is above the 33000 characters of the long line, so that line must come back in
        // one piece and match.
        b.NextTextLine(line, 65535);
        got.push_back(line);
        // The 256 extra lines leave room for the kludge lines that come before the text.
        FUZZ_CHECK(got.size() <= lines.size() + 256, "reading the new text does not end");
    }
    // The kludge lines come first; the text follows them.
    FUZZ_CHECK(got.size() >= lines.size() &&
                   std::equal(lines.begin(), lines.end(), got.end() - static_cast<std::ptrdiff_t>(lines.size())),
               "the new text reads back differently");

    // Deleted again: the walk is the old one, the counters back.
    FUZZ_CHECK(b.DeleteMessage(), "DeleteMessage");
    Files gone = fx.Read();
    // Both words of the index record are cleared, the CRC as well as the offset. The record itself
    // stays, so later numbers do not shift, and the header stays in the .jhr with its Deleted bit
    // set.
    FUZZ_CHECK(Get32(gone.f[kJdx], oldRecords * 8) == kJamNone && Get32(gone.f[kJdx], oldRecords * 8 + 4) == kJamNone,
               "the deleted index record");
    FUZZ_CHECK((Get32(gone.f[kJhr], hdr + 52) & JamAttr::Deleted) != 0, "the deleted header");
    // The active counter must not go below zero: if the write wrapped it from 0xFFFFFFFF to 0, the
    // delete leaves it at 0. The other counter goes up for the write and again for the delete,
    // hence the 2.
    const std::uint32_t active = oldActive + 1u;
    FUZZ_CHECK(Get32(gone.f[kJhr], 12) == (active > 0 ? active - 1 : 0) && Get32(gone.f[kJhr], 8) == oldMod + 2u,
               "the counters after a delete");
    // The list from the start is still the right answer, since the lastread change and the header
    // rewrite left the index alone and the added record is dead again. The bound is one higher for
    // that record.
    FUZZ_CHECK(WalkForward(b, records + 1, false) == live, "the walk after a delete");
    b.Close();
    return 0;
}
