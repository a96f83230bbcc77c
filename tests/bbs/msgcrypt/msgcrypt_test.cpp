/*
 * Tests the encryption of netmail, both in a packet reader and in a plain list of lines. A message
 * is written to a packet file, read by TPKTReader, encrypted in place and usually decrypted again
 * with the same reader. Encryption turns the subject into a marker with a CRC-64 and the body into
 * base64 lines holding the IV and AES-256-CBC data; the original subject travels inside. The crypt
 * library, the fixed IV and Config are global, so the fixture sets them up for each test and puts
 * them back afterwards.
 */
#include "bbs/msgcrypt/msgcrypt.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "bbs/data/config.h"
#include "bbs/pkt/pkt.h"
#include "lib/base64/base64.h"
#include "lib/loaders/loaders.h"
#include "tests/support/datatree.h"
#include "tests/support/pktbuild.h"
#include "tests/support/tempdir.h"

namespace {

using testsupport::ReadFileBytes;
using testsupport::TempDir;
using testsupport::WriteFileBytes;

std::string Hex(const std::string& s) {
    static const char* d = "0123456789abcdef";
    std::string out;
    for (unsigned char c : s) {
        out += d[c >> 4];
        out += d[c & 15];
    }
    return out;
}

// CRC-64 bit by bit: reflected $95AC9329AC4BC9B5, from all ones, no final xor.
std::uint64_t RefCrc64(const std::string& s) {
    std::uint64_t crc = ~std::uint64_t{0};
    for (unsigned char c : s) {
        // In the reflected form the byte enters at the low end and the register shifts right.
        crc ^= c;
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ ((crc & 1u) ? 0x95AC9329AC4BC9B5ull : 0ull);
    }
    return crc;
}

// Fills from the right and keeps leading zeros, so 0x1A gives fourteen zeros and "1a". The subject
// needs this fixed width of 16 digits.
std::string Hex64(std::uint64_t v) {
    std::string s(16, '0');
    for (int i = 15; i >= 0; --i, v >>= 4) s[static_cast<std::size_t>(i)] = "0123456789abcdef"[v & 15];
    return s;
}

// A fixed IV makes the cipher text repeatable, which a comparison with another program needs.
const std::uint8_t kIv[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                              0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};

// Returns a copy, so a result taken before a call can still be compared after the reader has
// changed.
std::vector<std::string> Lines(const TPKTReader& r) { return {r.Lines().begin(), r.Lines().end()}; }

class MsgCryptTest : public ::testing::Test {
protected:
    // The reset comes before the load, since a test may have left the library marked as
    // unavailable. DataPath points into the temporary directory, where no node file exists until
    // AddNode writes one.
    void SetUp() override {
        CryptLayerSeamReset();
        LoadCryptLibrary();
        ASSERT_TRUE(CryptLibAvailable);
        Config = RecConfig{};
        Config.DataPath.SetClean(dir_ / "data/");
    }
    // Passing null takes back a fixed IV; if it stayed, later tests would encrypt with the same
    // one each time.
    void TearDown() override {
        MsgCryptSeamFixIv(nullptr);
        UnloadCryptLibrary();
        CryptLayerSeamReset();
        Config = RecConfig{};
    }

    // The reader on one netmail from 2:250/10 with this subject and text.
    void Load(const std::string& subject, const std::vector<std::string>& lines) {
        testsupport::PktMessageSpec m;
        m.Subject = subject;
        for (const auto& l : lines) m.Text += l + "\r";
        Pkt(testsupport::PktMessageBytes(m));
    }
    // Writes a complete packet, closed by two zero bytes, and reads its first message, so the
    // reader is in the state it has in real use.
    void Pkt(const std::string& messageBytes) {
        const std::string bytes = testsupport::PktHeaderBytes({}) + messageBytes + std::string(2, '\0');
        ASSERT_TRUE(WriteFileBytes(dir_ / "in.pkt", bytes));
        ASSERT_EQ(reader_.OpenPacket(dir_ / "in.pkt"), PktStatus::Ok);
        ASSERT_EQ(reader_.ReadMessage(), PktStatus::Ok);
    }
    void AddNode(const std::string& cryptPassword) {
        RecEchoNode n{};
        n.Index = 1;
        n.Active = 0;  // inactive records count too
        // The same address that Load's messages come from, so the lookup by sender finds this
        // record.
        n.Address = RecNetAddress{2, 250, 10, 0};
        n.CryptPassword.SetClean(cryptPassword);
        ASSERT_TRUE(testsupport::WriteRecords(dir_ / "data/echonode.dat", std::vector<RecEchoNode>{n}));
    }
    // The base64 body of the reader's message, decoded.
    std::string Body() const {
        // Kludge lines stay readable in an encrypted message and are skipped; the others are
        // pieces of one base64 text and must be joined before decoding.
        std::string b64;
        for (const auto& l : Lines(reader_))
            if (l.empty() || l[0] != '\x01') b64 += l;
        return Base64Decode(b64);
    }

    TempDir dir_;
    TPKTReader reader_;
};

// Produces the expected cipher text with the openssl program. The key is the SHA-256 of the
// password, and padding is switched off because the caller passes whole blocks already filled with
// blanks.
std::string OpenSsl(const TempDir& dir, const std::string& plain, const std::string& password) {
    EXPECT_TRUE(WriteFileBytes(dir / "plain", plain));
    EXPECT_TRUE(WriteFileBytes(dir / "pw", password));
    const std::string key =
        testsupport::CaptureCommand("openssl dgst -sha256 -binary '" + (dir / "pw") + "' | od -An -tx1 | tr -d ' \\n'");
    // 32 bytes make 64 hex digits; any other length means that one of the command line tools is
    // missing or failed.
    EXPECT_EQ(key.size(), 64u);
    const std::string cmd = "openssl enc -e -aes-256-cbc -nopad -K " + key + " -iv " +
                            Hex(std::string(reinterpret_cast<const char*>(kIv), 16)) + " -in '" + (dir / "plain") +
                            "' -out '" + (dir / "cipher") + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    return ReadFileBytes(dir / "cipher");
}

// Fixes the format against an outside implementation; a round trip alone would not notice if both
// directions changed together.
TEST_F(MsgCryptTest, KnownAnswerAgainstOpenSsl) {
    MsgCryptSeamFixIv(kIv);
    Load("Hello", {"\x01MSGID: 2:250/10 1", "Line one", "", "Line two"});
    ASSERT_EQ(EncryptReaderMessage(reader_, "test password"), MsgCryptResult::Done);
    // The plain text is the subject and each body line, all ended by CR, without the kludge. That
    // makes 6 + 9 + 1 + 9 = 25 bytes, and 7 blanks fill it up to two blocks.
    const std::string plain = std::string("Hello\rLine one\r\rLine two\r") + std::string(7, ' ');
    ASSERT_EQ(plain.size(), 32u);
    // The CRC is taken over the plain text with its fill. Marker and hex digits give 14 + 16 = 30
    // characters.
    EXPECT_EQ(reader_.MsgSubject, "ENCRYPTED 0100" + Hex64(RefCrc64(plain)));
    EXPECT_EQ(reader_.MsgSubject.size(), 30u);
    const std::string body = Body();
    // 16 bytes of IV in front of the 32 bytes of cipher text.
    ASSERT_EQ(body.size(), 48u);
    EXPECT_EQ(body.substr(0, 16), std::string(reinterpret_cast<const char*>(kIv), 16));
    EXPECT_EQ(Hex(body.substr(16)), Hex(OpenSsl(dir_, plain, "test password")));
}

TEST_F(MsgCryptTest, KludgesStayAndTheBodyFollowsThem) {
    std::vector<std::string> text;
    for (int i = 0; i < 5; ++i) text.push_back("This is line " + std::to_string(i) + " of a netmail with some words");
    std::vector<std::string> in = text;
    // One kludge goes between text lines and, below, one to the front. Afterwards both must stand
    // ahead of the body in their old order.
    in.insert(in.begin() + 2, "\x01MSGID: 2:250/10 12345678");
    in.insert(in.begin(), "\x01INTL 2:250/1 2:250/10");
    Load("Subject", in);
    ASSERT_EQ(EncryptReaderMessage(reader_, "pw"), MsgCryptResult::Done);
    const auto lines = Lines(reader_);
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[0], "\x01INTL 2:250/1 2:250/10");
    EXPECT_EQ(lines[1], "\x01MSGID: 2:250/10 12345678");
    // The base64 text is cut into lines of 78 characters, so only the last may be shorter, and
    // none may look like a kludge.
    for (std::size_t i = 2; i < lines.size(); ++i) {
        if (i + 1 < lines.size())
            EXPECT_EQ(lines[i].size(), 78u) << i;
        else
            EXPECT_LE(lines[i].size(), 78u);
        EXPECT_NE(lines[i][0], '\x01');
    }
    EXPECT_EQ(reader_.MsgSubject.rfind("ENCRYPTED 01", 0), 0u);
    EXPECT_EQ(reader_.MsgSubject.size(), 30u);
}

TEST_F(MsgCryptTest, RoundTrip) {
    struct Case {
        const char* name;
        std::string subject;
        std::vector<std::string> lines;
        // Length of the encrypted data without the 16 bytes of IV. "Subj" with lines "", "x" and
        // "" gives 5 + 1 + 2 + 1 = 9 bytes, so one block of 16.
        std::size_t cipherBytes;
        bool fillLine;
    } cases[] = {
        // "S" CR + 29 characters CR: 32 bytes, no fill.
        {"whole blocks", "S", {std::string(29, 'a')}, 32, false},
        // 33 bytes: 15 blanks of fill, which come back as an empty last line.
        {"one byte over", "S", {std::string(30, 'a')}, 48, true},
        {"empty lines", "Subj", {"", "x", ""}, 16, true},
    };
    for (const auto& c : cases) {
        Load(c.subject, c.lines);
        ASSERT_EQ(EncryptReaderMessage(reader_, "secret"), MsgCryptResult::Done) << c.name;
        EXPECT_EQ(Body().size(), 16 + c.cipherBytes) << c.name;
        ASSERT_EQ(DecryptMessage(reader_, "secret"), MsgCryptResult::Done) << c.name;
        EXPECT_EQ(reader_.MsgSubject, c.subject) << c.name;
        std::vector<std::string> want = c.lines;
        // The fill stands behind the last CR and so reads as one more line; its blanks are
        // dropped, which leaves an empty one.
        if (c.fillLine) want.push_back("");
        EXPECT_EQ(Lines(reader_), want) << c.name;
    }
}

// Equal text under an equal password must not give equal cipher text, so the IV, the first 16
// bytes of the body, has to differ between two runs.
TEST_F(MsgCryptTest, EveryEncryptionHasItsOwnIv) {
    Load("Same", {"Same text"});
    ASSERT_EQ(EncryptReaderMessage(reader_, "pw"), MsgCryptResult::Done);
    const std::string first = Body();
    Load("Same", {"Same text"});
    ASSERT_EQ(EncryptReaderMessage(reader_, "pw"), MsgCryptResult::Done);
    EXPECT_NE(Body().substr(0, 16), first.substr(0, 16));
}

// After a failed check the reader must hold exactly what it held before, still encrypted, so that
// another password can be tried.
TEST_F(MsgCryptTest, WrongPasswordLeavesTheMessage) {
    Load("Hello", {"Text"});
    ASSERT_EQ(EncryptReaderMessage(reader_, "right"), MsgCryptResult::Done);
    const std::string subject = reader_.MsgSubject;
    const auto lines = Lines(reader_);
    EXPECT_EQ(DecryptMessage(reader_, "wrong"), MsgCryptResult::FailedValidation);
    EXPECT_EQ(reader_.MsgSubject, subject);
    EXPECT_EQ(Lines(reader_), lines);
}

// An empty password argument makes DecryptMessage look up the sender's node record and use its
// CryptPassword.
TEST_F(MsgCryptTest, PasswordFromTheSendingNode) {
    AddNode("node secret");
    Load("Hello", {"Text"});
    ASSERT_EQ(EncryptReaderMessage(reader_, "node secret"), MsgCryptResult::Done);
    ASSERT_EQ(DecryptMessage(reader_, ""), MsgCryptResult::Done);
    EXPECT_EQ(reader_.MsgSubject, "Hello");
    EXPECT_EQ(Lines(reader_), (std::vector<std::string>{"Text", ""}));
}

// The lookup can fail in two ways, with separate results: no record for the sender, or a record
// whose password is empty. Neither may touch the message.
TEST_F(MsgCryptTest, NoRecordOrNoPassword) {
    Load("Hello", {"Text"});
    ASSERT_EQ(EncryptReaderMessage(reader_, "pw"), MsgCryptResult::Done);
    const std::string subject = reader_.MsgSubject;
    EXPECT_EQ(DecryptMessage(reader_, ""), MsgCryptResult::NoNode);
    EXPECT_EQ(reader_.MsgSubject, subject);
    AddNode("");
    EXPECT_EQ(DecryptMessage(reader_, ""), MsgCryptResult::NoPassword);
    EXPECT_EQ(reader_.MsgSubject, subject);
}

// The subject is well formed in each case, so the body alone decides. The lengths cover a missing
// or short IV, no data behind it, and 7 or 33 bytes that are not whole blocks; only the last case
// can be decrypted at all, and its content must then be refused.
TEST_F(MsgCryptTest, BodiesThatAreNoCipherText) {
    struct Case {
        const char* name;
        std::string data;
    } cases[] = {
        {"empty", ""},
        {"shorter than an IV", std::string(10, 'x')},
        {"IV only", std::string(16, 'x')},
        {"IV and part of a block", std::string(16 + 7, 'x')},
        {"not whole blocks", std::string(16 + 33, 'x')},
        {"whole blocks, wrong data", std::string(16 + 32, 'x')},
    };
    for (const auto& c : cases) {
        const std::string b64 = Base64Encode(c.data);
        std::vector<std::string> body;
        // Cut at 78 as the encryption does; empty data gives a message without body lines.
        for (std::size_t at = 0; at < b64.size(); at += 78) body.push_back(b64.substr(at, 78));
        Load("ENCRYPTED 0100" + std::string(16, '0'), body);
        EXPECT_EQ(DecryptMessage(reader_, "pw"), MsgCryptResult::FailedValidation) << c.name;
        EXPECT_EQ(Lines(reader_), body) << c.name;
    }
}

TEST_F(MsgCryptTest, PlainMessagesAndNoLibrary) {
    Load("Plain", {"Text"});
    EXPECT_EQ(DecryptMessage(reader_, "pw"), MsgCryptResult::NotEncrypted);
    // Encryption has no lookup to fall back on, so here an empty password is an error at once.
    EXPECT_EQ(EncryptReaderMessage(reader_, ""), MsgCryptResult::NoPassword);
    EXPECT_EQ(reader_.MsgSubject, "Plain");
    // The library is unloaded first, then marked as unavailable, so that the new load attempt
    // fails and CryptLibAvailable turns false.
    UnloadCryptLibrary();
    CryptLayerSeamUnavailable(true);
    LoadCryptLibrary();
    ASSERT_FALSE(CryptLibAvailable);
    EXPECT_EQ(EncryptReaderMessage(reader_, "pw"), MsgCryptResult::Unavailable);
    EXPECT_EQ(reader_.MsgSubject, "Plain");
    // Set by hand, because without the library no encrypted message can be made.
    reader_.MsgSubject = "ENCRYPTED 0100" + std::string(16, '0');
    EXPECT_EQ(DecryptMessage(reader_, "pw"), MsgCryptResult::Unavailable);
    TZBLStringList list;
    list.Add("To");
    list.Add("From");
    list.Add("Subject");
    EXPECT_EQ(EncryptMessageLines(list, "pw"), MsgCryptResult::Unavailable);
    EXPECT_EQ(list.Get(2), "Subject");
}

// In the line list the first three entries are receiver, sender and subject, and the text follows
// from entry 3. Only the subject and the text are encrypted; the names stay readable, and the
// kludges move ahead of the body.
TEST_F(MsgCryptTest, LineListEncryptsForAPeerToRead) {
    const std::string longLine = std::string(60, 'w') + " " + std::string(39, 'v');  // 100 characters
    TZBLStringList list;
    for (const char* s : {"Bob", "Alice", "Hello Bob"}) list.Add(s);
    list.Add("\x01INTL 2:250/1 2:250/10");
    list.Add("First line");
    list.Add(longLine);
    list.Add("\x01MSGID: 2:250/10 1");
    ASSERT_EQ(EncryptMessageLines(list, "pw"), MsgCryptResult::Done);
    // Three head entries, two kludges and at least one line of base64.
    ASSERT_GE(list.Count(), 6);
    EXPECT_EQ(list.Get(0), "Bob");
    EXPECT_EQ(list.Get(1), "Alice");
    EXPECT_EQ(list.Get(2).rfind("ENCRYPTED 01", 0), 0u);
    EXPECT_EQ(list.Get(3), "\x01INTL 2:250/1 2:250/10");
    EXPECT_EQ(list.Get(4), "\x01MSGID: 2:250/10 1");

    // Into a packet and out through the reader, as the peer gets it.
    RecPackedMsgHeader h{};
    h.MsgType = 2;
    std::string msg;
    AppendMessageHead(msg, h, list.Get(0), list.Get(1), list.Get(2));
    // Starts at 3 because the first three entries already went into the message head.
    for (std::int32_t i = 3; i < list.Count(); ++i) AppendMessageLine(msg, list.Get(i));
    AppendMessageEnd(msg);
    Pkt(msg);
    ASSERT_EQ(DecryptMessage(reader_, "pw"), MsgCryptResult::Done);
    EXPECT_EQ(reader_.MsgSubject, "Hello Bob");
    // The long line comes back whole, wrapped at its last blank rather than cut.
    EXPECT_EQ(Lines(reader_),
              (std::vector<std::string>{"\x01INTL 2:250/1 2:250/10", "\x01MSGID: 2:250/10 1", "First line",
                                        std::string(60, 'w'), std::string(39, 'v'), ""}));
}

}  // namespace
