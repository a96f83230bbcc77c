/*
 * Checks that buffered file access behaves like direct access to the bytes, whatever the buffer
 * size. A random run applies the same reads, writes and seeks to a TFileBuffer and to a string
 * model and compares position, end and size as it goes, then the file on disk after Close. The
 * other tests fix single rules with small buffers and known data: when bytes reach the disk, how
 * long a write error lasts, what each open mode does, and how much one read returns. Written bytes
 * may stay in memory until a flush or close, so file contents are mostly compared after Close.
 */
#include "lib/files/filebuffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "lib/platform/faults.h"
#include "tests/support/tempdir.h"

using testsupport::FileExists;
using testsupport::ReadFileBytes;
using testsupport::TempDir;
using testsupport::WriteFileBytes;

namespace {

// The file as a plain string with a position.
struct Model {
    // pos may lie beyond the end of data, as after a seek past the end of a file.
    std::string data;
    std::size_t pos = 0;

    std::string Read(std::size_t count) {
        // At or past the end nothing is read and pos stays. Clamping the start as well is needed
        // because substr throws when it begins beyond the end.
        std::size_t n = pos >= data.size() ? 0 : std::min(count, data.size() - pos);
        std::string out = data.substr(std::min(pos, data.size()), n);
        pos += n;
        return out;
    }
    void Write(const std::string& bytes) {
        // An empty write does not extend the file, even with pos past the end.
        if (bytes.empty()) return;
        // A gap left by a seek fills with zeros: with 3 bytes and pos 5, writing 2 bytes makes 7,
        // and bytes 3 and 4 are zero.
        if (data.size() < pos + bytes.size()) data.resize(pos + bytes.size(), '\0');
        data.replace(pos, bytes.size(), bytes);
        pos += bytes.size();
    }
};

std::string RandomBytes(std::mt19937& gen, std::size_t n) {
    std::uniform_int_distribution<int> byte(0, 255);
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(byte(gen));
    return s;
}

}  // namespace

TEST(TFileBuffer, AgreesWithAPlainModelUnderRandomUse) {
    // The seed fixes the whole sequence, so a failure can be repeated from the seed and step in
    // the trace.
    for (unsigned seed = 1; seed <= 40; ++seed) {
        TempDir t;
        std::mt19937 gen(seed);
        Model m;
        m.data = RandomBytes(gen, gen() % 60);
        ASSERT_TRUE(WriteFileBytes(t / "f.dat", m.data));
        // Buffers of 1 to 9 bytes make nearly every run cross buffer borders many times.
        std::int32_t bufSize = 1 + static_cast<std::int32_t>(gen() % 9);
        TFileBuffer fb(bufSize);
        ASSERT_TRUE(fb.Open(t / "f.dat", 1, FileOpenMode::OpenExisting, AccessShared));
        for (int step = 0; step < 400; ++step) {
            SCOPED_TRACE("seed " + std::to_string(seed) + " step " + std::to_string(step) + " buf " +
                         std::to_string(bufSize));
            switch (gen() % 7) {
                case 0:
                case 1: {
                    // Lengths run from 0 to two buffers plus 2, so a write may be empty, stay
                    // inside the buffer or cross it more than once.
                    std::string bytes = RandomBytes(gen, gen() % (2 * bufSize + 3));
                    ASSERT_TRUE(fb.WriteBlock(bytes.data(), static_cast<std::int32_t>(bytes.size())));
                    m.Write(bytes);
                    break;
                }
                case 2:
                case 3: {
                    std::size_t count = gen() % (2 * bufSize + 3);
                    std::string got(count, '\0');
                    // -1 shows up a ReadBlock that does not set the count: it becomes an empty
                    // result, which differs from the model unless nothing was due.
                    std::int32_t done = -1;
                    fb.ReadBlock(got.data(), static_cast<std::int32_t>(count), done);
                    got.resize(static_cast<std::size_t>(std::max(done, 0)));
                    // One call gives at most a buffer's worth.
                    ASSERT_EQ(got, m.Read(std::min(count, static_cast<std::size_t>(bufSize))));
                    break;
                }
                case 4: {
                    // Up to 5 bytes past the end, so that later writes leave gaps and later reads
                    // find nothing.
                    std::size_t to = gen() % (m.data.size() + 6);
                    ASSERT_TRUE(fb.SeekToPos(static_cast<std::int64_t>(to)));
                    m.pos = to;
                    break;
                }
                case 5: {
                    std::uint8_t c = fb.ReadChar();
                    std::string want = m.Read(1);
                    // At the end ReadChar returns 0, the same as for a real zero byte; only AtEnd
                    // tells them apart.
                    ASSERT_EQ(c, want.empty() ? 0 : static_cast<std::uint8_t>(want[0]));
                    break;
                }
                case 6:
                    // The size must include bytes still waiting in the buffer.
                    ASSERT_EQ(fb.GetSize(), static_cast<std::int64_t>(m.data.size()));
                    break;
            }
            ASSERT_EQ(fb.GetPos(), static_cast<std::int64_t>(m.pos));
            ASSERT_EQ(fb.AtEnd(), m.pos >= m.data.size());
        }
        ASSERT_EQ(fb.GetSize(), static_cast<std::int64_t>(m.data.size()));
        ASSERT_TRUE(fb.Close());
        ASSERT_EQ(ReadFileBytes(t / "f.dat"), m.data) << "seed " << seed;
    }
}

TEST(TFileBuffer, WriteErrorIsReportedAtFlushAndClose) {
    TempDir t;
    TFileBuffer fb(16);
    // Every write fails, as on a full disk.
    FaultFailFrom(FaultOp::Write, 1, 101);
    ASSERT_TRUE(fb.Open(t / "full.dat", 1, FileOpenMode::CreateAlways, AccessShared));
    // Within the buffer nothing reaches the disk yet.
    EXPECT_TRUE(fb.WriteBlock("0123456789", 10));
    // The ten bytes were accepted above, so this is the first moment the failure can be noticed. A
    // caller that checks WriteBlock alone would miss it.
    EXPECT_FALSE(fb.Flush());
    EXPECT_EQ(fb.WriteError(), 101);
    EXPECT_FALSE(fb.WriteBlock("x", 1));  // the error stays
    // Close reports the error again although Flush already did, so checking Close is enough to
    // learn that data was lost.
    EXPECT_FALSE(fb.Close());
    EXPECT_EQ(LastIoError, 101u);

    // A write that crosses the buffer meets the error at once.
    ASSERT_TRUE(fb.Open(t / "full.dat", 1, FileOpenMode::OpenExisting, AccessShared));
    // 19 bytes do not fit into a buffer of 16, so the full buffer has to be written during the
    // call.
    EXPECT_FALSE(fb.WriteBlock("0123456789abcdefXYZ", 19));
    EXPECT_FALSE(fb.Close());
    // The injected failure outlasts the close and reopen above and would hit the next file too.
    FaultClearAll();

    // A fresh open starts clean.
    ASSERT_TRUE(fb.Open(t / "ok.dat", 1, FileOpenMode::CreateAlways, AccessShared));
    EXPECT_TRUE(fb.WriteBlock("abc", 3));
    EXPECT_TRUE(fb.Close());
    EXPECT_EQ(ReadFileBytes(t / "ok.dat"), "abc");
}

TEST(TFileBuffer, OpenModes) {
    TempDir t;
    TFileBuffer fb(8);
    // OpenOrCreate of a missing file creates it.
    ASSERT_TRUE(fb.Open(t / "new.dat", 4, FileOpenMode::OpenOrCreate, AccessShared));
    EXPECT_TRUE(fb.Created);
    EXPECT_TRUE(fb.AtEnd());  // empty file
    EXPECT_EQ(fb.GetRecordCount(), 0);
    ASSERT_TRUE(fb.Close());
    EXPECT_TRUE(FileExists(t / "new.dat"));

    // The following opens spell the name differently and must reach this same file; the result is
    // read back under the original spelling.
    ASSERT_TRUE(WriteFileBytes(t / "Log.Txt", "abc"));
    ASSERT_TRUE(fb.Open(t / "LOG.TXT", 1, FileOpenMode::OpenAppend, AccessShared));
    EXPECT_FALSE(fb.Created);
    EXPECT_EQ(fb.GetPos(), 3);
    // Append starts at 3, and 11 more bytes overrun the buffer of 8, so the write has to continue
    // correctly from an offset that is not a multiple of the buffer size: 3 + 11 = 14 bytes.
    EXPECT_TRUE(fb.WriteBlock("defghijklmn", 11));
    EXPECT_EQ(fb.GetSize(), fb.GetPos());
    ASSERT_TRUE(fb.Close());
    EXPECT_EQ(ReadFileBytes(t / "Log.Txt"), "abcdefghijklmn");

    ASSERT_TRUE(fb.Open(t / "log.txt", 1, FileOpenMode::CreateAlways, AccessShared));
    // Created is also true when an existing file was emptied, not only when a new one was made.
    EXPECT_TRUE(fb.Created);
    EXPECT_EQ(fb.GetSize(), 0);
    ASSERT_TRUE(fb.Close());

    EXPECT_FALSE(fb.Open(t / "missing.dat", 1, FileOpenMode::OpenExisting, AccessShared));
    EXPECT_EQ(LastIoError, 2u);
    EXPECT_FALSE(fb.Opened);

    // Start offset.
    ASSERT_TRUE(WriteFileBytes(t / "s.dat", "0123456789"));
    ASSERT_TRUE(fb.Open(t / "s.dat", 1, FileOpenMode::OpenExisting, AccessShared, 6));
    char buf[8] = {};
    // Starting at 6 of 10 bytes, a request for 8 gets the 4 that are left.
    EXPECT_EQ(fb.ReadBytes(buf, 8), 4);
    EXPECT_EQ(std::string(buf, 4), "6789");
    ASSERT_TRUE(fb.Close());
}

TEST(TFileBuffer, OpenOrCreateOfAHeldFileCreatesNothing) {
    TempDir t;
    ASSERT_TRUE(WriteFileBytes(t / "held.dat", "data"));
    FileHandle holder;
    ASSERT_EQ(FsOpen(holder, t / "held.dat", 1, AccessExclusive, FsOpenHow::Existing), 0);
    std::unique_ptr<TFileBuffer> fb;
    // A lock conflict must not be mistaken for a missing file, or the create step could empty a
    // file in use. On failure the pointer stays null.
    EXPECT_FALSE(OpenBufferedFile(fb, t / "held.dat", 64, 1, FileOpenMode::OpenOrCreate, AccessShared));
    EXPECT_EQ(fb, nullptr);
    EXPECT_EQ(LastIoError, 5u);
    EXPECT_EQ(ReadFileBytes(t / "held.dat"), "data");
}

TEST(TFileBuffer, RecordsAndShortLastRecord) {
    TempDir t;
    ASSERT_TRUE(WriteFileBytes(t / "r.dat", "AAAABBBBCC"));
    std::unique_ptr<TFileBuffer> fb;
    ASSERT_TRUE(OpenBufferedFile(fb, t / "r.dat", 16, 4, FileOpenMode::OpenExisting, AccessShared));
    // 10 bytes in records of 4 make 2 whole records; the 2 bytes left over do not count.
    EXPECT_EQ(fb->GetRecordCount(), 2);
    char rec[4];
    EXPECT_TRUE(fb->ReadRecord(rec));
    EXPECT_TRUE(fb->ReadRecord(rec));
    EXPECT_EQ(fb->GetRecordPos(), 2);
    // The third read finds only "CC" and fails, yet the position moves from 8 to 10. A caller that
    // wants to write there must seek first.
    EXPECT_FALSE(fb->ReadRecord(rec));
    EXPECT_EQ(fb->GetPos(), 10);  // advanced by the bytes that were there
    EXPECT_TRUE(fb->AtEnd());
    // Back into the buffer, rewrite record 1.
    EXPECT_TRUE(fb->SeekToRecord(1));
    EXPECT_TRUE(fb->WriteRecord("bbbb"));
    EXPECT_TRUE(fb->SeekToRecord(0));
    // The buffer of 16 holds the whole file, so the new record is read back before any flush.
    EXPECT_TRUE(fb->ReadRecord(rec));
    EXPECT_TRUE(fb->ReadRecord(rec));
    EXPECT_EQ(std::string(rec, 4), "bbbb");
    EXPECT_TRUE(fb->Close());
    EXPECT_EQ(ReadFileBytes(t / "r.dat"), "AAAAbbbbCC");
}

TEST(TFileBuffer, SizeOfADirtyBufferSeekedBackAtTheEnd) {
    TempDir t;
    TFileBuffer fb(32);
    ASSERT_TRUE(fb.Open(t / "g.dat", 1, FileOpenMode::CreateAlways, AccessShared));
    ASSERT_TRUE(fb.WriteBlock("0123456789", 10));
    ASSERT_TRUE(fb.SeekToPos(2));
    // The size follows the furthest byte written, not the current position: after the seek back to
    // 2 it must stay 10.
    EXPECT_EQ(fb.GetSize(), 10);
    char c[3] = {};
    EXPECT_EQ(fb.ReadBytes(c, 3), 3);
    EXPECT_EQ(std::string(c, 3), "234");
    ASSERT_TRUE(fb.Close());
}

TEST(TFileBuffer, CrossingWriteContinuesAtTheNextOffset) {
    TempDir t;
    TFileBuffer fb(4);
    ASSERT_TRUE(fb.Open(t / "c.dat", 1, FileOpenMode::CreateAlways, AccessShared));
    ASSERT_TRUE(fb.WriteBlock("abc", 3));
    ASSERT_TRUE(fb.WriteBlock("def", 3));
    // The first full buffer is on disk already, the rest is not.
    EXPECT_EQ(ReadFileBytes(t / "c.dat"), "abcd");
    // The "d" fills the buffer, "abcd" goes out, and "ef" begins a new buffer at offset 4. The
    // position is BufStart + BufPos = 4 + 2 = 6.
    EXPECT_EQ(fb.BufStart, 4);
    EXPECT_EQ(fb.BufPos, 2);
    EXPECT_EQ(fb.GetSize(), 6);
    ASSERT_TRUE(fb.Close());
    EXPECT_EQ(ReadFileBytes(t / "c.dat"), "abcdef");
}

TEST(TFileBuffer, ReadFullTakesEveryRefillItNeedsAndStopsAtTheEnd) {
    TempDir t;
    const std::string data = testsupport::RandomBytes(100, 4);
    ASSERT_TRUE(WriteFileBytes(t / "r.dat", data));
    TFileBuffer fb(16);
    ASSERT_TRUE(fb.Open(t / "r.dat", 1, FileOpenMode::OpenExisting, AccessReadShared));
    std::string got(120, '\0');
    EXPECT_EQ(fb.ReadFull(got.data(), 3), 3);
    // After 3 bytes the first buffer has 13 left, so 60 bytes take three refills: 13 + 16 + 16 +
    // 15.
    EXPECT_EQ(fb.ReadFull(got.data() + 3, 60), 60);
    EXPECT_EQ(fb.ReadFull(got.data() + 63, 57), 37);  // only 37 are left
    EXPECT_EQ(got.substr(0, 100), data);
    EXPECT_EQ(fb.ReadFull(got.data(), 10), 0);
    fb.Close();
}

TEST(TFileBuffer, OneReadBlockNeverReturnsMoreThanTheBuffer) {
    TempDir t;
    const std::string data = testsupport::RandomBytes(100, 3);
    ASSERT_TRUE(WriteFileBytes(t / "r.dat", data));
    TFileBuffer fb(16);
    ASSERT_TRUE(fb.Open(t / "r.dat", 1, FileOpenMode::OpenExisting, AccessReadShared));
    std::string got(100, '\0');
    std::int32_t done = 0;
    fb.ReadBlock(got.data(), 40, done);
    EXPECT_EQ(done, 16);
    EXPECT_EQ(got.substr(0, 16), data.substr(0, 16));
    // A caller written for it loops and gets every byte once.
    std::int32_t total = done;
    // Six blocks of 16 make 96, and a last one gives 4. Advancing by done and not by the amount
    // asked for is what keeps bytes from being skipped.
    while (total < 100) {
        fb.ReadBlock(got.data() + total, 100 - total, done);
        ASSERT_GT(done, 0);
        ASSERT_LE(done, 16);
        total += done;
    }
    EXPECT_EQ(got, data);
    fb.ReadBlock(got.data(), 10, done);
    EXPECT_EQ(done, 0);
    fb.Close();
}
