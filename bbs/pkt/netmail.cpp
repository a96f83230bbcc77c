/*
 * Puts one netmail into the outbound as a packed message, either at the end of the node's existing
 * packet or in a new one. WriteNetmailPacket encrypts the reader's message when the node has a
 * password, builds the bytes of the whole message in memory, and then hands them to the file in
 * one write. The helpers check that a leftover packet ends properly, find a free name for a
 * damaged one, and restore the old end after a failed append. Config.NetAddress supplies the
 * address of the Via line.
 */
#include "bbs/pkt/netmail.h"

#include "bbs/data/config.h"
#include "bbs/fido/fido.h"
#include "bbs/pkt/pkt.h"
#include "lib/files/files.h"
#include "lib/platform/busyfile.h"
#include "lib/platform/clock.h"
#include "lib/text/strings.h"
#include "lib/time/datetime.h"

namespace {

constexpr int kOwnAddressCount = 30;

// The first own address in the zone of either end; else own address 1.
RecNetAddress ViaAddress(const RecNetAddress& orig, const RecNetAddress& dest) {
    // Entries with zone 0 are passed over, so a message with zone 0 cannot match an unused entry.
    // A match on either zone is enough, so the earliest entry wins even if a later one shares the
    // destination's zone.
    for (int i = 0; i < kOwnAddressCount; ++i) {
        const RecNetAddress& a = Config.NetAddress[i];
        if (a.Zone != 0 && (a.Zone == dest.Zone || a.Zone == orig.Zone)) return a;
    }
    return Config.NetAddress[0];
}

// "YYYYMMDD.HHIISS" of seconds since 1970 UTC.
std::string UtcStamp(std::int64_t seconds) {
    std::int64_t days = seconds / 86400;
    // Division rounds toward zero, so a time before 1970 has to be moved to the day before: -1
    // gives days 0 and rest -1, which become days -1 and rest 86399, that is 23:59:59 on 31
    // December 1969.
    std::int64_t rest = seconds % 86400;
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    int y = 0, m = 0, d = 0;
    JulianDayToDate(static_cast<JulianDay>(kUnixEpochJulianDay + days), y, m, d);
    return PadLeft(NumToStr(y), 4, '0') + ZeroPad2(m) + ZeroPad2(d) + "." + ZeroPad2(rest / 3600) +
           ZeroPad2(rest / 60 % 60) + ZeroPad2(rest % 60);
}

// name + ".bad", or name + ".<n>.bad" when that is taken.
std::string FreeBadName(const std::string& name) {
    std::string candidate = name + ".bad";
    // Tries name.bad, name.1.bad, name.2.bad and so on. The bound ends the search, and the empty
    // result tells the caller that no free name was found.
    for (int n = 1; n < 1000; ++n) {
        FsInfo info;
        if (FsStat(candidate, info, false) != IoOk || !info.Exists) return candidate;
        candidate = name + "." + NumToStr(n) + ".bad";
    }
    return {};
}

// Returns IoOk or the error of the step that failed. Should a write fail with LastIoError at 0,
// IoWriteError keeps that from passing as success.
std::uint16_t WriteAt(FileHandle& h, std::int64_t offset, const std::string& data) {
    std::int32_t done = 0;
    if (!SeekRetry(h, offset)) return static_cast<std::uint16_t>(LastIoError);
    if (!BlockWriteRetry(h, data.data(), static_cast<std::int32_t>(data.size()), done))
        return static_cast<std::uint16_t>(LastIoError ? LastIoError : IoWriteError);
    return IoOk;
}

// The packet's last two bytes are zero and it holds at least a header.
bool EndsWhole(FileHandle& h, std::int64_t size) {
    // Tested first, so that the seek to size - 2 cannot go negative for an empty or one-byte file.
    if (size < kPktMinimumSize) return false;
    char tail[2] = {1, 1};
    std::size_t got = 0;
    if (FsSeek(h, size - 2) != IoOk || FsRead(h, tail, 2, got) != IoOk || got != 2) return false;
    return tail[0] == 0 && tail[1] == 0;
}

// Appends msg (which ends in the packet's two zero bytes) over the two
// zero bytes that end the packet; a failure puts them back.
std::uint16_t AppendToPacket(FileHandle& h, std::int64_t size, const std::string& msg) {
    // Starting two bytes early keeps a single packet end: a 100-byte packet and a 50-byte msg give
    // 148 bytes.
    std::uint16_t r = WriteAt(h, size - 2, msg);
    if (r != IoOk) {
        // The cut removes whatever part of msg got past the old end; the two bytes before it may
        // be overwritten already, so they are written again as zeros.
        FsTruncate(h, size);
        WriteAt(h, size - 2, std::string(kPktEnd));
    }
    return r;
}

}  // namespace

std::string NetmailPacketName(const RecEchoNode& node) {
    const char* ext = ".out";
    switch (node.Flavour) {
        case kFlavourCrash: ext = ".cut"; break;
        case kFlavourDirect: ext = ".dut"; break;
        case kFlavourHold: ext = ".hut"; break;
        default: break;
    }
    return NodeOutboundDirectory(node) + BsoHexName(node.Address) + ext;
}

std::string NetmailViaLine(const RecNetAddress& orig, const RecNetAddress& dest, std::int64_t utcSeconds) {
    return "\x01Via " + AddrToStr(ViaAddress(orig, dest), true) + " @" + UtcStamp(utcSeconds) + ".UTC " +
           std::string(kPktViaProduct);
}

TNetmailWriteResult WriteNetmailPacket(const RecEchoNode& node, TPKTReader& reader, bool addVia) {
    TNetmailWriteResult res;
    res.PacketName = NetmailPacketName(node);
    // Encryption changes the reader's message, so it has to come before msg is built from it. A
    // failure returns before the directory or the packet is touched.
    if (!node.CryptPassword.Empty()) {
        res.Crypt = EncryptReaderMessage(reader, node.CryptPassword.View());
        if (res.Crypt == MsgCryptResult::CryptFailed) return res;
    }
    if (!CreateDirPath(NodeOutboundDirectory(node))) {
        res.IoError = static_cast<std::uint16_t>(LastIoError ? LastIoError : IoPathNotFound);
        return res;
    }

    std::string msg;
    AppendMessageHead(msg, reader.MsgHeader, reader.MsgTo, reader.MsgFrom, reader.MsgSubject);
    for (const std::string& line : reader.Lines()) AppendMessageLine(msg, line);
    if (addVia) AppendMessageLine(msg, NetmailViaLine(reader.MsgOrig, reader.MsgDest, ClockNowSeconds()));
    AppendMessageEnd(msg);
    // The packet's end goes into the same buffer, so both paths below write message and end
    // together.
    msg += kPktEnd;

    const std::string& name = res.PacketName;
    FsInfo info;
    if (FsStat(name, info, false) == IoOk && info.Exists) {
        // A directory or other special file under this name is neither extended nor set aside.
        if (!info.IsPlainFile) {
            res.IoError = IoAccessDenied;
            return res;
        }
        FileHandle h;
        if (!ResetRetry(h, name, 1, AccessShared)) {
            res.IoError = static_cast<std::uint16_t>(LastIoError);
            return res;
        }
        std::int64_t size = 0;
        if (FsSize(h, size) == IoOk && EndsWhole(h, size)) {
            std::uint16_t r = AppendToPacket(h, size, msg);
            std::uint16_t c = FsClose(h);
            res.IoError = r != IoOk ? r : c;
            res.Written = res.IoError == IoOk;
            return res;
        }
        FsClose(h);
        // Not a whole packet: extending it would bury the message.
        const std::string bad = FreeBadName(name);
        // Without a free name the leftover stays where it is. After a rename the code goes on
        // below and starts a new packet under the old name.
        std::uint16_t r = bad.empty() ? IoFileExists : FsRename(name, bad);
        if (r != IoOk) {
            res.IoError = r;
            return res;
        }
        res.SetAsideName = bad;
    }

    // Creation fails if a file of this name exists by now, so a packet made since the check above
    // is not overwritten.
    std::uint16_t r = FsCreateExclusive(name, "");
    if (r != IoOk) {
        res.IoError = r;
        return res;
    }
    FileHandle h;
    if (!ResetRetry(h, name, 1, AccessShared)) {
        res.IoError = static_cast<std::uint16_t>(LastIoError);
        FsRemoveFile(name);
        return res;
    }
    // The record is packed to its 58 bytes on disk, so it is copied as it stands. An appended
    // message instead travels under the header already in the file.
    std::string bytes(reinterpret_cast<const char*>(&reader.PacketHeader), sizeof reader.PacketHeader);
    bytes += msg;
    r = WriteAt(h, 0, bytes);
    std::uint16_t c = FsClose(h);
    // The write's error is reported before the close's, and Written needs both to succeed.
    res.IoError = r != IoOk ? r : c;
    res.Written = res.IoError == IoOk;
    // A packet that did not get its message is no packet at all.
    if (!res.Written) FsRemoveFile(name);
    return res;
}
