#pragma once
// TQWKEngine: turns the messages of the JAM bases into QWK and REP packets
// and packets back into messages.
//
// Network mode serves a QWK network hub: conferences are the network's
// (RecMessageBase.QwkConference), only bases of the user's QwkNetwork take
// part (never the first record of mbases.dat, never netmail), and the JAM
// Sent attribute is the export mark; messages taken in from the hub carry
// "QSRC <packet id>" so that they never go back. User mode builds a BBS
// user's offline-reader packet and reads the user's REP.
//
// Bases are opened shared, as everywhere; nothing is locked. A packet from
// outside is never trusted: its member files are taken as plain files only,
// header numbers are checked against the file, a message cut short fails,
// and texts are cut to the fields they go into.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bbs/data/records.h"
#include "bbs/msgid/msgid.h"
#include "bbs/qwk/qwkformat.h"
#include "lib/files/filebuffer.h"

class TJamBase;

class TQWKEngine {
public:
    // Answers whether the engine's user meets a base's access condition;
    // consulted in user mode only. Without one, every condition fails.
    using AccessHook = std::function<bool(TQWKEngine& engine, const std::string& condition)>;

    // workDir ends in '/'. msgidNode numbers the MSGIDs of user-mode imports.
    TQWKEngine(const std::string& workDir, const std::string& packetId, const RecUser& user, std::uint16_t msgidNode);
    ~TQWKEngine();
    TQWKEngine(const TQWKEngine&) = delete;
    TQWKEngine& operator=(const TQWKEngine&) = delete;

    // Builds a packet in WorkDir: rep (network packets) PacketID + ".msg",
    // else a user's "messages.dat" with its index and control files; always
    // "qlr.dat". MsgCount tells how many messages it holds. False when a
    // file could not be created or written (BuildError holds the first
    // I/O result): the packet is not whole, and its marks should be reset.
    bool CreatePacket(bool rep);
    // Clears the export marks of the last packet: those recorded by this
    // engine's CreatePacket, else those of WorkDir + "qlr.dat". False when
    // a mark could not be cleared.
    bool ResetExportPointers();
    // Takes in the packet in WorkDir: fromHub "messages.dat", else the
    // user's PacketID + ".msg" (whose first block must name PacketID).
    // False when the message file is missing or not this packet's; else
    // true, with Imported and Failed telling what became of the messages.
    bool ProcessPacket(bool fromHub);
    // Switches the QWK scan of the base with this Index on or off for User.
    void AddDrop(std::uint16_t baseIndex, bool add);

    TMSGID MsgId;
    AccessHook AccessCheck;
    bool Extended = false;
    bool NetworkMode = false;
    std::string WorkDir;
    std::string PacketID;
    RecUser User{};
    std::uint16_t MsgCount = 0;
    std::int32_t ConfCount = 0;
    std::int32_t Imported = 0;
    std::int32_t Failed = 0;
    std::int32_t Added = 0;
    std::int32_t Dropped = 0;
    bool WriteMessages = true;
    bool CleanWorkDir = true;
    std::int32_t BlockNumber = 0;
    // First I/O result of a file of the last CreatePacket that could not
    // be created or written; 0 none.
    std::uint16_t BuildError = 0;
    // Bases opened by the last ProcessPacket.
    std::int32_t BasesOpened = 0;

private:
    std::int32_t ExportBase(bool rep);
    bool AppendText(const std::string& text);
    bool WriteBlock(const void* data);
    void KeepError(std::uint16_t code);
    bool Allowed(const std::string& condition);
    void WriteControlDat(const std::vector<RecMessageBase>& readable);
    void WriteDoorId();
    void WriteToReaderExt(const std::vector<RecMessageBase>& readable);
    void WriteTextFile(const std::string& name, const std::vector<std::string>& lines);
    void ReadToDoorExt();
    void CleanUp();

    RecMessageBase MBase{};
    std::unique_ptr<TFileBuffer> MsgFile;
    std::unique_ptr<TFileBuffer> PersonalIndex;
    std::unique_ptr<TJamBase> Jam;
    std::string Block;  // the block being filled by AppendText
    std::vector<RecQlr> QlrRecords;
    bool Built = false;
};
