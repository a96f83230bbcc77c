#pragma once
// Themes: the old 768-byte records shrunk to RecTheme (rung "1.12 A3"), and
// every RecTheme turned into a theme directory with its text, menu and
// script files, prompts.txt and theme.ini (rung "1.12 A40"/"1.12 A43").
#include <cstdint>
#include <string>
#include <vector>

#include "dataupdate/context.h"

enum class TThemeStep : std::uint8_t {
    Done,
    Failed,       // the rung fails; every old file stays
    EndProgram,   // the run ends at once with exit code 1
};

// theme.dat (768-byte records) into theme.new (576-byte RecTheme).
TThemeStep ConvertThemeRecords(TUpdateContext& ctx);

// Builds every theme's directory. Only when every theme converted does the
// commit set get the removal of the old theme directories' copied files,
// the directories, the old prompt files and theme.dat, and the rename of
// the configuration record; `configLines` then holds what the theme
// configuration step wrote, for the caller to show after the commit.
TThemeStep ConvertThemes(TUpdateContext& ctx, std::string& configLines);

// Copies the plain files of `source` (a directory field as stored; an empty
// field has nothing to copy) into `destination`, the suite's script editor
// and compiler files into `root` when it is not empty. A file that already
// is its target is not copied. The sources copied are appended to `copied`.
bool CopyThemeDirectory(TUpdateConsole& console, const std::string& source, const std::string& destination,
                        const std::string& root, std::vector<std::string>& copied);
