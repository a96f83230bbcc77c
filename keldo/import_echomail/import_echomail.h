#pragma once
// The ImportEchoMail process (the tosser): the packets and ARCmail bundles
// of the inbound (and, when switched on, the unsecure inbound) are checked
// and tossed: echomail into its bases and on to the other links, netmail
// saved here or routed on, duplicates filtered.

void RunImportEchoMail();
