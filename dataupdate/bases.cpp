// Group, file base and message base records widened to their current
// layouts.
#include "bbs/data/records.h"
#include "dataupdate/convert.h"
#include "dataupdate/old/records.h"
#include "dataupdate/records.h"
#include "dataupdate/steps.h"
#include "lib/text/strings.h"
#include "lib/time/datetime.h"

namespace {

// The strings fill TConvertTexts by position: header, missing, open, create, read and write. The
// second one ends a step that still counts as a success, so the order here matters.
const TConvertTexts kFileBaseTexts = {
    "Updating File Base records to 1.12 : ", "No database found",       "UNABLE TO OPEN FBASES.DAT",
    "UNABLE TO CREATE FBASES.NEW",            "UNABLE TO READ FBASES.DAT", "UNABLE TO WRITE FBASES.NEW",
};

const TConvertTexts kMessageBaseTexts = {
    "Updating Message Base records to 1.12 : ", "No database found",       "UNABLE TO OPEN MBASES.DAT",
    "UNABLE TO CREATE MBASES.NEW",               "UNABLE TO READ MBASES.DAT", "UNABLE TO WRITE MBASES.NEW",
};

// Fills one new record. The record arrives zero-filled from ConvertRecordFile, so a field that is
// not assigned here stays zero in the new file.
void ConvertFileBase(const OldRecFileBase& o, RecFileBase& n) {
    n.Index = o.Index;
    CopyText(n.Name, o.Name);
    CopyText(n.FtpName, o.FtpName);
    CopyText(n.FileName, o.FileName);
    CopyText(n.DispFile, o.DispFile);
    CopyText(n.Template, o.Template);
    // The six old conditions sit in one array and the new layout names each of them, so the index
    // is the only link: Acs[3], for example, becomes the upload condition.
    CopyText(n.AcsList, o.Acs[0]);
    CopyText(n.AcsFtp, o.Acs[1]);
    CopyText(n.AcsDownload, o.Acs[2]);
    CopyText(n.AcsUpload, o.Acs[3]);
    CopyText(n.AcsHatch, o.Acs[4]);
    CopyText(n.AcsSysop, o.Acs[5]);
    CopyText(n.Path, o.Path);
    n.NewScan = o.NewScan;
    n.Flags = o.Flags;
    n.Created = static_cast<std::int32_t>(DosToUnix(o.Created));
    n.NetAddress = o.NetAddress;
    CopyText(n.EchoTag, o.EchoTag);
}

void ConvertMessageBase(const OldRecMessageBase& o, RecMessageBase& n) {
    n.Index = o.Index;
    CopyText(n.Name, o.Name);
    CopyText(n.QwkName, o.QwkName);
    CopyText(n.NewsName, o.NewsName);
    CopyText(n.FileName, o.FileName);
    CopyText(n.Path, o.Path);
    n.NetType = o.NetType;
    // CopyBytes compiles only when both sides have the same size, so changing either array's
    // length stops the build instead of shifting data.
    CopyBytes(n.Reserved261, o.Field240);
    CopyText(n.AcsList, o.AcsList);
    CopyText(n.AcsRead, o.AcsRead);
    CopyText(n.AcsPost, o.AcsPost);
    // The two old conditions cross over.
    CopyText(n.AcsSysop, o.AcsSysop);
    CopyText(n.AcsNode, o.AcsNode);
    CopyBytes(n.Colors, o.Colors);
    n.NetAddress = o.NetAddress;
    CopyText(n.Origin, o.Origin);
    n.NewScan = o.NewScan;
    n.QwkScan = o.QwkScan;
    n.MaxMsgs = static_cast<std::int32_t>(o.MaxMsgs);
    n.MaxMsgsAge = o.MaxMsgsAge;
    CopyText(n.Header, o.Header);
    CopyText(n.ReadTemplate, o.ReadTemplate);
    CopyText(n.IndexTemplate, o.IndexTemplate);
    n.Flags = o.Flags;
    n.Created = static_cast<std::int32_t>(DosToUnix(o.Created));
    CopyText(n.EchoTag, o.EchoTag);
    n.QwkNetwork = o.QwkNetwork;
    n.QwkConference = o.QwkConference;
}

}  // namespace

// Treats the two group files as one step: either both renames stay in the commit set or neither
// does, and one result line covers the pair.
bool ConvertGroupFiles(TUpdateContext& ctx) {
    TUpdateConsole& con = *ctx.Console;
    con.Write("Updating group data       : 1.10 -> 1.12 : ");
    // Remembers how many renames earlier steps entered. With two already listed the mark is 2; if
    // groups_f fails after groups_g was added as the third, the rollback goes back to two and
    // deletes groups_g.new.
    const std::size_t mark = ctx.Commit.Mark();
    for (const char* stem : {"groups_g", "groups_f"}) {
        const std::string oldName = std::string(stem) + ".dat", newName = std::string(stem) + ".new";
        TConvertResult r = ConvertRecords<OldRecGroup, RecGroup>(
            ctx, ctx.DataFile(oldName), ctx.DataFile(newName), [](const OldRecGroup& o, RecGroup& n, std::int32_t pos) {
                // The number comes from the record's 1-based place in the file, so the first
                // record gets 1.
                n.Number = pos;
                CopyText(n.Name, o.Name);
                CopyText(n.Field35, o.Field31);
                n.Field66 = o.Field62;
            });
        // A missing file is skipped silently, and DONE is still printed when neither file exists.
        if (r == TConvertResult::Done || r == TConvertResult::Missing) continue;
        const std::string oldUpper = UpperStr(oldName), newUpper = UpperStr(newName);
        // Header and missing text stay empty because only failures get this far.
        const TConvertTexts texts = {"", "", "UNABLE TO OPEN " + oldUpper, "UNABLE TO CREATE " + newUpper,
                                     "UNABLE TO READ " + oldUpper, "UNABLE TO WRITE " + newUpper};
        ctx.Commit.RollBack(mark);
        return ReportConvert(con, texts, r);
    }
    con.Line("DONE");
    return true;
}

// The record's position is ignored, since Index is carried over from the old record.
bool ConvertFileBases(TUpdateContext& ctx) {
    return ConvertDataFile<OldRecFileBase, RecFileBase>(
        ctx, kFileBaseTexts, "fbases.dat", "fbases.new",
        [](const OldRecFileBase& o, RecFileBase& n, std::int32_t) { ConvertFileBase(o, n); });
}

bool ConvertMessageBases(TUpdateContext& ctx) {
    return ConvertDataFile<OldRecMessageBase, RecMessageBase>(
        ctx, kMessageBaseTexts, "mbases.dat", "mbases.new",
        [](const OldRecMessageBase& o, RecMessageBase& n, std::int32_t) { ConvertMessageBase(o, n); });
}
