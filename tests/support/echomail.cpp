/*
 * Moves test messages between plain structs and the library's JAM and packet classes. Writing and
 * reading a base both open it through OpenMessageBasePath and close it before returning, and the
 * results are copies that need no open base. The subfield area is the one format taken apart here
 * by hand.
 */
#include "tests/support/echomail.h"

#include <cstring>
#include <memory>

#include "bbs/jam/jam.h"
#include "bbs/jam/openbase.h"
#include "bbs/pkt/reader.h"

namespace testsupport {

bool WriteJamMessages(const std::string& basePath, const std::vector<JamMessageSpec>& messages,
                      const std::string& tempDir) {
    std::unique_ptr<TJamBase> jam;
    if (OpenMessageBasePath(jam, basePath, tempDir, true) != 0 || !jam) return false;
    bool ok = true;
    for (const JamMessageSpec& m : messages) {
        jam->StartNewMessage();
        jam->SetMailType(static_cast<JamMailType>(m.MailType));
        jam->SetAttribute(m.Attribute, true);
        jam->SetDate(m.Date);
        jam->SetFrom(m.From);
        jam->SetTo(m.To);
        jam->SetSubject(m.Subject);
        jam->SetOrigAddress(m.Orig);
        jam->SetDestAddress(m.Dest);
        for (const std::string& k : m.Kludges) jam->AddControlLine(k);
        for (const std::string& line : m.Lines) jam->AddTextLine(line);
        // The first failure ends the loop, but the base is still closed before false is returned.
        if (jam->WriteMessage(-1) != 0) {
            ok = false;
            break;
        }
    }
    jam->Close();
    return ok;
}

std::vector<JamStored> ReadJamMessages(const std::string& basePath, bool* ok) {
    std::vector<JamStored> out;
    std::unique_ptr<TJamBase> jam;
    // The writer passes true to have a missing base created; with false a missing base shows up in
    // `ok`.
    const bool opened = OpenMessageBasePath(jam, basePath, "/nonexistent/", false) == 0 && jam;
    if (ok) *ok = opened;
    if (!opened) return out;
    for (jam->SeekMessage(1); jam->MessageFound(); jam->NextLiveMessage()) {
        jam->ReadHeader();
        JamStored m;
        m.Number = static_cast<std::uint32_t>(jam->CurrentMessage());
        m.From = jam->GetFrom();
        m.To = jam->GetTo();
        m.Subject = jam->GetSubject();
        m.Attribute = jam->Header().Attribute;
        m.Orig = jam->GetOrigAddress();
        m.Dest = jam->GetDestAddress();
        m.DateWritten = jam->Header().DateWritten;
        const std::string& area = jam->Subfields();
        std::size_t pos = 0;
        // The area is a run of headers with DatLen bytes behind each. With an 8-byte header at 0
        // and a DatLen of 5, the next header lies at 13. A header or value that runs past the end
        // stops the walk and is left out.
        while (pos + sizeof(RecJamSubfield) <= area.size()) {
            RecJamSubfield sf{};
            std::memcpy(&sf, area.data() + pos, sizeof sf);
            pos += sizeof sf;
            if (pos + sf.DatLen > area.size()) break;
            m.Subfields.emplace_back(sf.LoID, area.substr(pos, sf.DatLen));
            pos += sf.DatLen;
        }
        jam->StartText();
        // Once a text line was seen, a line starting with \x01 counts as text as well; an empty
        // line is enough to end the kludges.
        bool inText = false;
        while (!jam->EndOfText()) {
            std::string line;
            jam->NextTextLine(line, 79);
            // The base hands out its kludge lines first.
            if (!inText && !line.empty() && line[0] == '\x01') {
                m.Kludges.push_back(line);
                continue;
            }
            inText = true;
            m.Text.push_back(line);
        }
        out.push_back(std::move(m));
    }
    jam->Close();
    return out;
}

PacketFile ReadPacketFile(const std::string& path) {
    PacketFile p;
    TPKTReader reader;
    PktStatus st = reader.OpenPacket(path);
    if (st == PktStatus::Ok) {
        p.Orig = reader.PacketOrig;
        p.Dest = reader.PacketDest;
        p.Password = reader.HeaderPassword;
    }
    // st keeps the status that ended the loop for the text below. A packet that did not open skips
    // ReadMessage altogether.
    while (st == PktStatus::Ok && (st = reader.ReadMessage()) == PktStatus::Ok) {
        PacketMessage m;
        m.OrigNode = reader.MsgHeader.OrigNode;
        m.DestNode = reader.MsgHeader.DestNode;
        m.OrigNet = reader.MsgHeader.OrigNet;
        m.DestNet = reader.MsgHeader.DestNet;
        m.Attribute = reader.MsgHeader.Attribute;
        // The length is given so that zero bytes inside the field are kept and a field without one
        // is not overrun.
        m.DateField.assign(reader.MsgHeader.DateTime, sizeof reader.MsgHeader.DateTime);
        m.To = reader.MsgTo;
        m.From = reader.MsgFrom;
        m.Subject = reader.MsgSubject;
        m.Area = reader.Area;
        for (const std::string& line : reader.Lines()) m.Lines.push_back(line);
        p.Messages.push_back(std::move(m));
    }
    p.Status = PktStatusText(st);
    return p;
}

}  // namespace testsupport
