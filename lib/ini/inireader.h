#pragma once
// Read-only INI reader. Keeps nothing of the file in memory: every lookup
// reads the file from the top (or, in sequential mode, from where the last
// lookup stopped). The loose matching is relied on by existing INI files:
// a section header may stand anywhere in a line ("x [GENERAL] y"), a key
// matches by prefix ("log" finds "logfile="), and the first match wins.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

class TIniFileReader;  // the open file, read line by line

class TIniReader {
public:
    // Opens the file for reading; the open's I/O result goes to LastIoError.
    // A missing or unreadable file still gives a reader whose lookups all
    // return their defaults.
    explicit TIniReader(const std::string& fileName);
    ~TIniReader();
    TIniReader(const TIniReader&) = delete;
    TIniReader& operator=(const TIniReader&) = delete;

    const std::string& FileName() const { return Name; }
    bool Opened() const;
    bool Sequential() const { return SequentialMode; }

    // Sets the mode, forgets the last section and rewinds. In sequential mode
    // successive ReadString calls for one section and key return the key's
    // successive lines, then the default.
    void SetSequential(bool on);

    // Value after the first "=" of the key's line, trimmed of spaces, in its
    // own case; the default when the file, section or key is missing.
    std::string ReadString(std::string_view section, std::string_view key, std::string_view def);
    // StrToNum of the value: a value that is not a number gives 0, not the default.
    std::int32_t ReadInteger(std::string_view section, std::string_view key, std::int32_t def);
    // ReadInteger raised to min, then lowered to max.
    std::int32_t ReadIntegerRange(std::string_view section, std::string_view key, std::int32_t def,
                                  std::int32_t min, std::int32_t max);
    // True for "TRUE" or "1" (any case, first 6 characters), false otherwise.
    bool ReadBoolean(std::string_view section, std::string_view key, bool def);

private:
    bool ReadMatchLine(std::string& trimmed, std::string& match);

    std::string Name;
    std::unique_ptr<TIniFileReader> File;
    bool SequentialMode = false;
    std::string LastSection;
};
