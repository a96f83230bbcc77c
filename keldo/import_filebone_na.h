#pragma once
// The Import_FILEBONE.NA process: a file base record, and its directory
// below the root directory, for every area of a file area list that has no
// base yet.

void ImportFileboneNa();
