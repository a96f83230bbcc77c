// The terminal renderer on a terminal that takes no output, on a small or
// resized window, and at its end.
#include "lib/platform/terminal.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

namespace {

// Everything that can be read from fd now.
std::string Drain(int fd) {
    std::string out;
    char buf[65536];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

std::size_t Count(const std::string& s, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + what.size())) ++n;
    return n;
}

TerminalCell Row80[80];

// A pseudo terminal: the master end reads what was drawn.
struct Pty {
    Pty(int cols, int rows) {
        master = posix_openpt(O_RDWR | O_NOCTTY);
        EXPECT_GE(master, 0);
        grantpt(master);
        unlockpt(master);
        slave = open(ptsname(master), O_RDWR | O_NOCTTY | O_NONBLOCK);
        EXPECT_GE(slave, 0);
        Resize(cols, rows);
        fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    }
    ~Pty() {
        close(slave);
        close(master);
    }
    void Resize(int cols, int rows) {
        struct winsize ws {};
        ws.ws_col = static_cast<unsigned short>(cols);
        ws.ws_row = static_cast<unsigned short>(rows);
        ioctl(master, TIOCSWINSZ, &ws);
    }
    int master = -1, slave = -1;
};

TEST(TerminalRenderer, APausedTerminalNeverHoldsTheProgram) {
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    fcntl(p[1], F_SETFL, fcntl(p[1], F_GETFL) | O_NONBLOCK);
    fcntl(p[0], F_SETFL, fcntl(p[0], F_GETFL) | O_NONBLOCK);
    // The pipe is full: the terminal takes nothing, as after ^S.
    std::string fill(1 << 20, 'x');
    while (write(p[1], fill.data(), fill.size()) > 0) {
    }
    for (auto& c : Row80) c = TerminalCell{'A', 0x1F};
    const auto start = std::chrono::steady_clock::now();
    {
        TerminalRenderer r(true, p[1]);
        for (int i = 0; i < 2000; ++i) {
            r.PutCells(0, i % 25, Row80, 80);
            r.Flush();
            EXPECT_LE(r.Pending(), TerminalRenderer::kMaxPending);
        }
        EXPECT_TRUE(r.RedrawDue());
        // Output resumes: the screen comes back whole, from the image.
        Drain(p[0]);
        r.PutCells(0, 0, Row80, 1);
        r.Flush();
        const std::string drawn = Drain(p[0]);
        EXPECT_EQ(drawn.rfind("\x1b[0m\x1b[2J", 0), 0u) << drawn.substr(0, 40);
        EXPECT_EQ(Count(drawn, std::string(80, 'A')), 25u);
        EXPECT_FALSE(r.RedrawDue());
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(seconds, 3.0);
    close(p[0]);
    close(p[1]);
}

TEST(TerminalRenderer, DrawsOnlyWhatTheWindowShowsAndRedrawsAfterAResize) {
    Pty pty(40, 10);
    for (auto& c : Row80) c = TerminalCell{'B', 7};
    TerminalRenderer r(true, pty.slave);
    Drain(pty.master);
    r.PutCells(0, 3, Row80, 80);
    r.PutCells(0, 12, Row80, 80);  // below the window: kept, not drawn
    r.MoveCursor(70, 20);
    r.Flush();
    std::string drawn = Drain(pty.master);
    EXPECT_EQ(Count(drawn, std::string(40, 'B')), 1u);
    EXPECT_EQ(drawn.find(std::string(41, 'B')), std::string::npos);
    EXPECT_EQ(drawn.find("\x1b[13;"), std::string::npos);
    EXPECT_EQ(drawn.find(";41H"), std::string::npos) << "no cursor beyond the 40th column";
    // A larger window is redrawn whole, nothing left of the old picture.
    pty.Resize(80, 25);
    raise(SIGWINCH);
    r.Flush();
    drawn = Drain(pty.master);
    EXPECT_EQ(drawn.rfind("\x1b[0m\x1b[2J", 0), 0u);
    EXPECT_EQ(Count(drawn, std::string(80, 'B')), 2u);
}

TEST(TerminalRenderer, TheTerminalIsResetOnce) {
    Pty pty(80, 25);
    {
        TerminalRenderer r(true, pty.slave);
        r.ShowCursor(false);
        r.Restore();
        r.Restore();
        r.PutCells(0, 0, Row80, 10);  // after the end nothing is drawn
    }
    const std::string drawn = Drain(pty.master);
    EXPECT_EQ(Count(drawn, "\x1b[0m\x1b[?25h"), 1u) << drawn;
    EXPECT_EQ(drawn.substr(drawn.size() - 2), "\r\n");
}

}  // namespace
