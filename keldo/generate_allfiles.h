#pragma once
// The GenerateAllFiles process: one plain-text listing of every file of
// every file base.

void GenerateAllFiles();
