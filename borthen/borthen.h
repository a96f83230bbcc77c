#pragma once
// The QWK network poller: for one network of qwknet.dat or all of them,
// exchange packets with the hub by FTP, or only export a REP into a
// directory, or only import a QWK packet from one.
#include <cstdint>
#include <string>

#include "bbs/qwk/qwknet.h"

inline constexpr const char* kBorthenStartup = "BORTHEN Startup (v1.12 A45 Linux/64 Compiled 2020/02/18 21:33:01)";

enum class PollOperation : std::uint8_t { Exchange = 0, Export = 1, Import = 2 };

// SystemPath + "tempqwk/": every packet is built, packed and unpacked here.
extern std::string WorkDir;

// level < 3 also goes to the console; every line to LogsPath + "borthen.log".
void LogLine(std::uint8_t level, const std::string& text);
// The FTP dialogue at level 3: "S:" or "R:" and the line.
void LogFtpDialogue(bool sent, const std::string& text);
// A stop was asked for (a stop signal): no further step or network is
// begun. The first call that sees it logs why.
bool Stopping();

void ExchangeNetwork(const RecQwkNet& net);
void ExportNetworkPacket(const RecQwkNet& net, const std::string& directory);
void ImportNetworkPacket(const RecQwkNet& net, const std::string& directory);

// Deletes everything in WorkDir (files, links, directories), keeping it.
void ClearWorkDir();

// The whole program; the exit code.
int BorthenMain(int argc, char** argv);
