/*
 * Turns a message's subject and text into one encrypted block and back, leaving the kludge lines
 * readable. Both encrypting functions collect the plaintext with Gather and hand it to Seal, which
 * pads it, takes its CRC-64, encrypts it through RunCipher and builds the new subject and body.
 * DecryptMessage goes the other way and compares the CRC before it touches the message. The
 * message is rewritten only after the steps that can return a failure have passed. A fixed IV,
 * shared by the whole process, replaces the library's own when set.
 */
#include "bbs/msgcrypt/msgcrypt.h"

#include <array>
#include <climits>
#include <cstring>
#include <vector>

#include "bbs/access/access.h"
#include "bbs/fido/fido.h"
#include "lib/base64/base64.h"
#include "lib/hash/crc.h"
#include "lib/hash/hash.h"
#include "lib/loaders/loaders.h"
#include "lib/text/strings.h"

namespace {

constexpr std::size_t kBlock = 16;
constexpr std::size_t kSubjectMax = 80;
// Subject characters before the check value: "ENCRYPTED 01" + "00".
constexpr std::size_t kCrcOffset = 14;

bool FixedIvSet = false;
std::array<std::uint8_t, kBlock> FixedIv{};

bool IsKludge(std::string_view line) { return !line.empty() && line[0] == '\x01'; }

// Writes through a volatile pointer, since the compiler may drop plain writes to memory that is
// not read again.
void Wipe(void* p, std::size_t n) {
    volatile auto* v = static_cast<volatile unsigned char*>(p);
    while (n--) *v++ = 0;
}

// Clearing alone only resets the length, so the characters are overwritten first.
void Wipe(std::string& s) {
    if (!s.empty()) Wipe(s.data(), s.size());
    s.clear();
}

// Holds the key and wipes it when done.
struct Key {
    TSHA256Digest Bytes{};
    explicit Key(std::string_view password) { SHA256Digest(Bytes, password.data(), password.size()); }
    ~Key() { Wipe(Bytes.data(), Bytes.size()); }
};

// AES-256-CBC over data in place. Encrypting fills iv with the one the
// library used; decrypting takes it. False when any call fails.
bool RunCipher(bool encrypt, std::string_view password, std::string& data, std::uint8_t* iv) {
    // CBC works on whole 16-byte blocks and the padding is the caller's part; the library takes
    // the length as an int.
    if (data.empty() || data.size() % kBlock != 0 || data.size() > static_cast<std::size_t>(INT_MAX)) return false;
    Key key(password);
    CryptHandle ctx = 0;
    if (cryptCreateContext(&ctx, CryptUnused, CryptAlgoAes) != CryptOk) return false;
    const int len = static_cast<int>(data.size());
    // The mode and key size must be in place before the key is loaded; the chain stops at the
    // first call that fails.
    bool ok = cryptSetAttribute(ctx, CryptCtxInfoMode, CryptModeCbc) == CryptOk &&
              cryptSetAttribute(ctx, CryptCtxInfoKeySize, 32) == CryptOk &&
              cryptSetAttributeString(ctx, CryptCtxInfoKey, key.Bytes.data(), 32) == CryptOk;
    if (ok && encrypt) {
        if (FixedIvSet) ok = cryptSetAttributeString(ctx, CryptCtxInfoIv, FixedIv.data(), kBlock) == CryptOk;
        ok = ok && cryptEncrypt(ctx, data.data(), len) == CryptOk;
        // Read back after encrypting, because the library picks the IV during cryptEncrypt when
        // none was set, and the receiver needs it to decrypt.
        int ivLen = 0;
        std::uint8_t got[kBlock] = {};
        ok = ok && cryptGetAttributeString(ctx, CryptCtxInfoIv, got, &ivLen) == CryptOk && ivLen == kBlock;
        if (ok) std::memcpy(iv, got, kBlock);
    } else if (ok) {
        ok = cryptSetAttributeString(ctx, CryptCtxInfoIv, iv, kBlock) == CryptOk &&
             cryptDecrypt(ctx, data.data(), len) == CryptOk;
    }
    cryptDestroyContext(ctx);
    return ok;
}

// The body for a plaintext of subject and text: the subject marker and
// the base64 lines. False when the cipher failed.
bool Seal(std::string_view password, std::string& plain, std::string& subject, std::vector<std::string>& body) {
    // 37 bytes get 11 blanks to make 48; a length that is already a multiple of 16 gets none.
    if (plain.size() % kBlock != 0) plain.append(kBlock - plain.size() % kBlock, ' ');
    // Taken over the blanks too, as DecryptMessage checks before it removes them, and taken before
    // RunCipher overwrites plain with cipher text.
    const std::uint64_t crc = Crc64Buffer(~std::uint64_t{0}, plain.data(), plain.size());
    std::uint8_t iv[kBlock] = {};
    if (!RunCipher(true, password, plain, iv)) {
        Wipe(plain);
        return false;
    }
    // 48 bytes of cipher text behind the 16 of the IV make 64, which is 88 base64 characters: a
    // line of 78 and one of 10.
    std::string data(reinterpret_cast<const char*>(iv), kBlock);
    data += plain;
    const std::string b64 = Base64Encode(data);
    subject = std::string(kCryptMarker) + "00" + Num64ToHex(crc, 16);
    body.clear();
    for (std::size_t at = 0; at < b64.size(); at += kCryptLineWidth) body.push_back(b64.substr(at, kCryptLineWidth));
    return true;
}

// The plaintext (subject, CR, every non-kludge line and its CR) and the
// kludge lines, which stay in the clear in their order.
template <class Lines>
void Gather(std::string_view subject, const Lines& lines, std::string& plain, std::vector<std::string>& kludges) {
    // Subject Hi and the line abc give Hi, CR, abc, CR: 7 characters before filling. The kludges
    // are appended to the vector, so callers pass it empty.
    plain.assign(subject);
    plain += '\r';
    for (const std::string& line : lines) {
        if (IsKludge(line)) {
            kludges.push_back(line);
        } else {
            plain += line;
            plain += '\r';
        }
    }
}

}  // namespace

void MsgCryptSeamFixIv(const std::uint8_t* iv16) {
    FixedIvSet = iv16 != nullptr;
    if (iv16) std::memcpy(FixedIv.data(), iv16, kBlock);
}

MsgCryptResult EncryptReaderMessage(TPKTReader& reader, std::string_view password) {
    if (!CryptLibAvailable) return MsgCryptResult::Unavailable;
    if (password.empty()) return MsgCryptResult::NoPassword;
    std::string plain;
    std::vector<std::string> kludges;
    Gather(reader.MsgSubject, reader.Lines(), plain, kludges);
    std::string subject;
    std::vector<std::string> body;
    if (!Seal(password, plain, subject, body)) return MsgCryptResult::CryptFailed;
    reader.MsgSubject = subject;
    reader.ClearLines();
    for (const std::string& k : kludges) reader.AddLine(k);
    for (const std::string& b : body) reader.AddLine(b);
    return MsgCryptResult::Done;
}

MsgCryptResult EncryptMessageLines(TZBLStringList& lines, std::string_view password) {
    if (!CryptLibAvailable) return MsgCryptResult::Unavailable;
    if (password.empty()) return MsgCryptResult::NoPassword;
    const std::string to = lines.Get(0), from = lines.Get(1);
    std::vector<std::string> rest;
    for (std::int32_t i = 3; i < lines.Count(); ++i) rest.push_back(lines.Get(i));
    std::string plain;
    std::vector<std::string> kludges;
    Gather(lines.Get(2), rest, plain, kludges);
    std::string subject;
    std::vector<std::string> body;
    if (!Seal(password, plain, subject, body)) return MsgCryptResult::CryptFailed;
    lines.Clear();
    lines.Add(to);
    lines.Add(from);
    lines.Add(subject);
    for (const std::string& k : kludges) lines.Add(k);
    for (const std::string& b : body) lines.Add(b);
    return MsgCryptResult::Done;
}

MsgCryptResult DecryptMessage(TPKTReader& reader, std::string_view password) {
    // Checked before the library, so an ordinary message gives NotEncrypted even where no library
    // is loaded.
    if (reader.MsgSubject.compare(0, kCryptMarker.size(), kCryptMarker) != 0) return MsgCryptResult::NotEncrypted;
    if (!CryptLibAvailable) return MsgCryptResult::Unavailable;
    std::string pass(password);
    if (pass.empty()) {
        RecEchoNode node{};
        if (!FindEchoNodeByAddr(AddrToStr(reader.PacketOrig, true), node, false, -1)) return MsgCryptResult::NoNode;
        pass = node.CryptPassword.Str();
        // pass holds its own copy, so the one in the record can be overwritten.
        Wipe(node.CryptPassword.data, sizeof node.CryptPassword.data);
    }
    if (pass.empty()) return MsgCryptResult::NoPassword;
    const std::uint64_t expected =
        reader.MsgSubject.size() > kCrcOffset ? HexToNum(std::string_view(reader.MsgSubject).substr(kCrcOffset)) : 0;

    std::string joined;
    for (const std::string& line : reader.Lines())
        if (!IsKludge(line)) joined += line;
    std::string data = Base64Decode(joined);
    // An IV and at least one whole block, or it is no cipher text of ours.
    if (data.size() < 2 * kBlock || data.size() % kBlock != 0) {
        Wipe(pass);
        return MsgCryptResult::FailedValidation;
    }
    std::uint8_t iv[kBlock];
    std::memcpy(iv, data.data(), kBlock);
    std::string plain = data.substr(kBlock);
    const bool ran = RunCipher(false, pass, plain, iv);
    Wipe(pass);
    if (!ran) {
        Wipe(plain);
        return MsgCryptResult::CryptFailed;
    }
    // A wrong password still runs through the cipher without an error, because blanks are no
    // padding it could check; the differing CRC shows it.
    if (Crc64Buffer(~std::uint64_t{0}, plain.data(), plain.size()) != expected) {
        Wipe(plain);
        return MsgCryptResult::FailedValidation;
    }

    std::vector<std::string> kludges;
    for (const std::string& line : reader.Lines())
        if (IsKludge(line)) kludges.push_back(line);
    reader.ClearLines();
    for (const std::string& k : kludges) reader.AddLine(k);
    std::size_t cr = plain.find('\r');
    // Without a CR the minimum is 80, so the first 80 characters of the plaintext become the
    // subject and no text lines are added.
    reader.MsgSubject = plain.substr(0, std::min(cr, kSubjectMax));
    if (cr != std::string::npos) {
        std::size_t at = cr + 1;
        for (;;) {
            // With Hi, CR, abc, CR and 9 blanks, the search from 3 finds the CR at 6, adds abc and
            // moves to 7; the next search fails and leaves the blanks for the step after the loop.
            std::size_t next = plain.find('\r', at);
            if (next == std::string::npos) break;
            reader.AddWrappedLine(std::string_view(plain).substr(at, next - at));
            at = next + 1;
        }
        // What follows the last CR is the fill; a rest of blanks leaves an
        // empty last line.
        if (at < plain.size()) reader.AddWrappedLine(TrimCharRight(std::string_view(plain).substr(at), ' '));
    }
    Wipe(plain);
    return MsgCryptResult::Done;
}
