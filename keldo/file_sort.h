#pragma once
// The FileSort process: every file base's list put in one order (file
// name, size, date or the number kept with an entry; ascending or
// descending), without the entries marked deleted, with its name index
// rebuilt to match.

void FileSort();
