#pragma once
// Prompt files: the default prompts (DataPath + "prompts.dat") and each
// theme's prompts.txt. A line whose first three characters read as a number
// from 1 to 552, or are "000" (prompt 0), is that prompt; every other line
// is ignored; a later line for a number wins.
#include <array>
#include <cstdint>
#include <string>

inline constexpr int kPromptCount = 553;

// The prompt lines by number; empty where the file has none.
using RecPromptData = std::array<std::string, kPromptCount>;

// False when the file cannot be opened or read.
bool LoadPromptText(const std::string& fileName, RecPromptData& prompts);

enum class TPromptMerge : std::uint8_t {
    Merged,
    NotLoaded,     // a file could not be read: the theme's file is left as it was
    WriteFailed,   // the theme's file is left as it was
};

// Reduces the theme's prompt file to the lines that differ from the
// defaults, in number order (an empty line where the defaults have a prompt
// the theme lacks), keeping the full old file as <name>.bak. The new text is
// written beside it first; only then do the two renames run.
TPromptMerge MergeThemePrompts(const std::string& defaultFile, const std::string& themeFile);
