#pragma once
// The Import_FILES.BBS process: the files.bbs listing in each file base's
// directory is added to the base's lists.

void ImportFilesBbs();
