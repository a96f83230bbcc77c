#pragma once
// The Export_FILEBONE.NA process: the file area list of the system's own
// networked file bases.

void ExportFileboneNa();
