#pragma once
// The PackMessageBases process: rebuilds every message base without its
// deleted messages, renumbered from 1, with the users' lastread records,
// the reply links and the export mark carried over to the new numbers.

void PackMessageBases();

// Finishes every pack whose swap of files a crash interrupted, in the
// directories of the bases of mbases.dat. PackMessageBases does it itself;
// anything that opens bases before it in a run may call it first.
void FinishInterruptedPacks();
