#pragma once
// theme.ini, the settings file of a theme directory, written from the
// theme's old record: fixed sections, keys and comments, CR LF lines.
#include <cstdint>
#include <string>

#include "dataupdate/records.h"

// The whole text of a theme's theme.ini.
std::string ThemeIniText(const RecTheme& theme);
// Writes fileName (beside it first, then renamed over an old one): 0, or
// the I/O result of the failure.
std::uint16_t WriteThemeIni(const std::string& fileName, const RecTheme& theme);
