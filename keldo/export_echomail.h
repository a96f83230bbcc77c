#pragma once
// The ExportEchoMail process: new local messages of every networked base
// leave as packets for the linked nodes, bundled into the outbound.

void ExportEchoMail();
