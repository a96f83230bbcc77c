#pragma once
// The FileToss process: tosses the TIC files of the inbound directories
// into the file bases, forwards the files to the bases' linked nodes, and
// hatches the queued files of "hatch.dat".

void RunFileToss();
