#pragma once
// The PackFileBases process: every file base's lists rewritten without the
// entries marked deleted, optionally checking each listed file on disk
// (its size corrected, a missing file dropped or marked offline).

void PackFileBases();
