// The line reader against the rule it keeps, written out plainly over the
// text's bytes: on random texts full of blanks, line ends, dropped bytes and
// kludge marks, short and long enough to move the read window mid-line.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "bbs/jam/jam.h"
#include "jam_fixture.h"
#include "tests/support/tempdir.h"

using namespace jamtest;

namespace {

// A line ends at CR; LF, NUL and the soft return are dropped; a line takes
// characters while it holds at most max (a kludge line starting a fresh
// line takes all); a line cut that way goes back to just after its last
// blank; the first blank after such a cut is dropped.
std::vector<std::string> ModelLines(const std::string& text, std::size_t max) {
    std::vector<std::string> lines;
    std::size_t pos = 0;
    bool open = false;
    while (pos < text.size()) {
        std::string line;
        const bool wasOpen = open;
        open = true;
        bool skipped = false, whole = false, ended = false;
        std::size_t breakLen = std::string::npos, breakPos = 0;
        while (pos < text.size() && (whole || line.size() <= max)) {
            const unsigned char c = static_cast<unsigned char>(text[pos++]);
            if (c == 13) {
                open = false;
                ended = true;
                break;
            }
            if (c == 10 || c == 0 || c == 141) continue;
            if (c == ' ') {
                if (line.empty() && wasOpen && !skipped) {
                    skipped = true;
                    continue;
                }
                line += ' ';
                breakLen = line.size();
                breakPos = pos;
                continue;
            }
            if (c == 1 && line.empty() && !wasOpen) whole = true;
            line += static_cast<char>(c);
        }
        if (!ended && !whole && line.size() > max && breakLen != std::string::npos) {
            line.resize(breakLen);
            pos = breakPos;
        }
        lines.push_back(line);
    }
    return lines;
}

std::string RandomText(std::mt19937& rng, std::size_t length) {
    static const char kBytes[] = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', ' ', ' ', ' ', '\r', '\n', '\0', '\x8D', '\x01'};
    std::uniform_int_distribution<int> pick(0, static_cast<int>(sizeof kBytes) - 1);
    std::uniform_int_distribution<int> word(0, 120);
    std::string t;
    while (t.size() < length) {
        // Long runs of letters now and then, so lines reach their width.
        if (word(rng) == 0) t += std::string(static_cast<std::size_t>(word(rng)), 'x');
        t += kBytes[pick(rng)];
    }
    return t;
}

TEST_F(JamTest, LineReaderKeepsItsRuleOnRandomTexts) {
    std::mt19937 rng(20200218);
    std::vector<std::string> texts;
    for (int i = 0; i < 200; ++i) texts.push_back(RandomText(rng, static_cast<std::size_t>(rng() % 600)));
    texts.push_back(RandomText(rng, 100000));  // moves the 32001-byte window many times
    HandBase hb;
    for (const auto& t : texts) hb.Add(HdrFields{}, "", t);
    hb.Write(Stem());
    TJamBase b;
    b.SetBasePath(Stem());
    ASSERT_EQ(b.Open(), 0);
    std::uint32_t n = 1;
    for (const auto& t : texts) {
        b.SeekMessage(n++);
        b.ReadHeader();
        for (std::uint16_t max : {79, 20}) {
            SCOPED_TRACE(std::to_string(n - 1) + " max " + std::to_string(max));
            EXPECT_EQ(AllLines(b, max), ModelLines(t, max));
        }
    }
}

}  // namespace
