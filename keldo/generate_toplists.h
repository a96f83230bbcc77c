#pragma once
// The GenerateTopLists process: ranking lists of the users (callers,
// posters, downloaders, uploaders, posts per call) written from the
// sysop's templates.
#include <cstdint>

#include "bbs/data/records.h"

void GenerateTopLists();

// The value a user is ranked by in list kind 0..4 (calls, posts,
// downloads, uploads, posts per call in percent); 0 for another kind.
std::uint32_t TopListValue(std::uint8_t kind, const RecUser& user);
