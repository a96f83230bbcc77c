#pragma once
// The updater's console: plain lines, no screen control. A step writes its
// header without a line end and then one result line. Everything written
// is also kept, for the tests and the golden transcript.
#include <string>
#include <string_view>

class TUpdateConsole {
public:
    // echo: also write to standard output as the text comes.
    explicit TUpdateConsole(bool echo = false) : Echo(echo) {}

    void Write(std::string_view text);
    void Line(std::string_view text = {});
    const std::string& Text() const { return Written; }

private:
    bool Echo;
    std::string Written;
};
