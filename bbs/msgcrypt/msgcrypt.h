#pragma once
// Encryption of netmail between this system and a linked node that shares
// a password with it (RecEchoNode.CryptPassword). The subject and the text
// are replaced by a marker subject and a base64 body of AES-256-CBC cipher
// text; kludge lines stay in the clear, in their place, so routing works.
//
// Format, as peers read it:
//   subject   "ENCRYPTED 0100" + CRC-64 of the filled-up plaintext as 16
//             lower-case hex digits (30 characters; "ENCRYPTED 01" marks it)
//   body      the kludge lines, then base64 of IV (16 bytes) + cipher
//             text, in lines of 78 characters
//   plaintext subject, CR, then every non-kludge line followed by CR,
//             filled up with blanks to whole 16-byte blocks
//   key       SHA-256 of the password; a fresh IV from the library per
//             message; CRC-64 initial all ones, no final inversion.
//
// The cipher runs through the cryptographic entry points bound at start-up
// (lib/loaders); without them nothing is changed. A message is changed only
// when the whole operation succeeded. Nothing is logged here: each result
// names the log line the caller writes. Passwords are never stored.
#include <cstdint>
#include <string>
#include <string_view>

#include "bbs/pkt/reader.h"
#include "lib/lists/stringlist.h"

enum class MsgCryptResult : std::uint8_t {
    Done,              // encrypted, or decrypted and checked
    NotEncrypted,      // decrypt: the subject carries no marker (no log line)
    Unavailable,       // the library is not there: the message stays as it is
    NoNode,            // decrypt: no echonode.dat record for PacketOrig
    NoPassword,        // the password is empty: "  No password for decrypt"
    FailedValidation,  // decrypt: a body that is no whole cipher text, or
                       // whose check value differs: "  Failed data validation"
    CryptFailed,       // a library call failed: the message stays as it is
};

// Marker that starts the subject of an encrypted message.
inline constexpr std::string_view kCryptMarker = "ENCRYPTED 01";
// Characters of a base64 body line.
inline constexpr std::size_t kCryptLineWidth = 78;

// Encrypts the reader's current message (its subject and non-kludge lines)
// with the password. The caller logs "  Encrypting msg" (level 3, '+')
// before the call.
MsgCryptResult EncryptReaderMessage(TPKTReader& reader, std::string_view password);

// The same for a message line list (entries 0-2 addressee, author,
// subject; kludge and text lines after them). The caller logs
// "  Encrypting message" (level 3, '+').
MsgCryptResult EncryptMessageLines(TZBLStringList& lines, std::string_view password);

// Restores the subject and text of an encrypted message. An empty password
// takes the CryptPassword of the echonode.dat record (active or not) whose
// address with point is PacketOrig. Unless the result is NotEncrypted or
// Unavailable the caller logs "  Decrypting msg from " + PacketOrig with
// point (level 2, '+'), then the result's line. The decrypted lines follow
// the kludge lines.
MsgCryptResult DecryptMessage(TPKTReader& reader, std::string_view password);

// Test seam: a fixed IV for every encryption (null: the library's own).
void MsgCryptSeamFixIv(const std::uint8_t* iv16);
