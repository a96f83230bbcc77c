/*
 * Drives TJamBase through complete open, work and close sequences, so that tests can fill a
 * message base and look at what is left in it. Each sequence owns its base object and keeps no
 * state for the next call. Writing appends messages one by one, while reading walks the live ones
 * and copies them into plain structs that outlive the base.
 */
#include "tests/keldo/jam_fixture.h"

#include <memory>

#include "bbs/jam/jam.h"
#include "bbs/jam/openbase.h"

namespace keldotest {

bool WriteMessages(const std::string& basePath, const std::vector<FixtureMessage>& messages,
                   const std::string& tempDir) {
    std::unique_ptr<TJamBase> jam;
    if (OpenMessageBasePath(jam, basePath, tempDir, true) != 0 || !jam) return false;
    bool ok = true;
    for (const FixtureMessage& m : messages) {
        jam->StartNewMessage();
        jam->SetMailType(JamMailType::Local);
        jam->SetLocal(true);
        jam->SetPrivate(m.Private);
        jam->SetDate(m.Date);
        jam->SetFrom(m.From);
        jam->SetTo(m.To);
        jam->SetSubject(m.Subject);
        for (const std::string& line : m.Lines) jam->AddTextLine(line);
        // The first failed write ends the loop but not the function: the base is still closed, and
        // messages written earlier stay in it.
        if (jam->WriteMessage(-1) != 0) {
            ok = false;
            break;
        }
        // The message just appended has the highest number, which is how it is found again. Its
        // header is read before the deletion is asked for.
        if (m.Deleted) {
            jam->SeekMessage(jam->HighMessage());
            jam->ReadHeader();
            if (!jam->DeleteMessage()) ok = false;
        }
    }
    jam->Close();
    return ok;
}

std::vector<ReadMessage> ReadLiveMessages(const std::string& basePath, bool* ok) {
    std::vector<ReadMessage> out;
    std::unique_ptr<TJamBase> jam;
    const bool opened = OpenMessageBasePath(jam, basePath, "/nonexistent/", false) == 0 && jam;
    if (ok) *ok = opened;
    if (!opened) return out;
    for (jam->SeekMessage(1); jam->MessageFound(); jam->NextLiveMessage()) {
        jam->ReadHeader();
        ReadMessage m;
        m.Number = jam->GetMessageNumber();
        m.From = jam->GetFrom();
        m.To = jam->GetTo();
        m.Subject = jam->GetSubject();
        m.Attribute = jam->Header().Attribute;
        jam->StartText();
        while (!jam->EndOfText()) {
            std::string line;
            jam->NextTextLine(line, 200);
            m.Lines.push_back(line);
        }
        out.push_back(m);
    }
    jam->Close();
    return out;
}

std::int64_t ActiveCount(const std::string& basePath) {
    std::unique_ptr<TJamBase> jam;
    if (OpenMessageBasePath(jam, basePath, "/nonexistent/", false) != 0 || !jam) return -1;
    std::int64_t n = jam->ActiveMessages();
    jam->Close();
    return n;
}

std::vector<std::uint32_t> LiveNumbers(const std::string& basePath) {
    std::vector<std::uint32_t> out;
    // A base that cannot be opened gives the same empty result as one without live messages.
    for (const ReadMessage& m : ReadLiveMessages(basePath)) out.push_back(m.Number);
    return out;
}

}  // namespace keldotest
