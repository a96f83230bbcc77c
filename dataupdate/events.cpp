// Event and server records widened to their current layouts.
#include "dataupdate/convert.h"
#include "dataupdate/old/records.h"
#include "dataupdate/records.h"
#include "dataupdate/steps.h"
#include "lib/files/files.h"

namespace {

// The six texts are matched by position: header, missing file, then open, create, read and write
// failures. The header has no line end, so the outcome follows on its line.
const TConvertTexts kEventTexts = {
    "Updating Event records to 1.12 : ", "File not found",           "UNABLE TO OPEN DATA FILE",
    "UNABLE TO CREATE EVENT.NEW",         "UNABLE TO READ EVENT.DAT", "UNABLE TO WRITE EVENT.NEW",
};

const TConvertTexts kServerTexts = {
    "Updating Server records to 1.12 : ", "File not found",             "UNABLE TO OPEN DATA FILE",
    "UNABLE TO CREATE SERVERS.NEW",        "UNABLE TO READ SERVERS.DAT", "UNABLE TO WRITE SERVERS.NEW",
};

// The number is not in the old record; it is the position the caller passes in, so record order
// decides it. The old bytes at 374 and from 381 on are not carried over.
void ConvertEvent(const OldRecEvent& o, RecEvent& n, std::int32_t position) {
    n.Number = position;
    n.Field4 = o.Field0;
    CopyText(n.Name, o.Name);
    n.Field47 = o.Field42;
    CopyBytes(n.Field48, o.Field43);
    CopyBytes(n.Field50, o.Field45);
    CopyText(n.Text57, o.Text52);
    // The old text at 213 is carried twice.
    CopyText(n.Text218, o.Text213);
    CopyText(n.Text379, o.Text213);
    n.Field540 = o.Field375;
    CopyBytes(n.Field547, o.Field376);
    n.Field551 = o.Field380;
}

void ConvertServer(const OldRecServer& o, RecServer& n, const std::string& webRoot) {
    n.Field0 = o.Field0;
    CopyText(n.Name, o.Name);
    CopyText(n.Field21, o.Field21);
    n.Field61 = o.Field61;
    CopyBytes(n.Field62, o.Field62);
    CopyText(n.Field66, o.Field66);
    CopyBytes(n.Field75, o.Field73);
    CopyBytes(n.Field77, o.Field75);
    n.Field79 = o.Field77;
    n.Field80 = o.Field78;
    CopyBytes(n.Field81, o.Field79);
    // From here the old fields are not taken in order: old 84 lands in Field83, while old 81 to 83
    // land in Field87 to Field89. Pair them by this list, not by equal numbers.
    CopyBytes(n.Field83, o.Field84);
    n.Field85 = o.Field86;
    n.Field86 = o.Field92;
    n.Field87 = o.Field81;
    n.Field88 = o.Field82;
    n.Field89 = o.Field83;
    CopyBytes(n.Field90, o.Field87);
    n.Field92 = o.Field89;
    n.Field93 = o.Field90;
    n.Field94 = o.Field91;
    n.Field95 = o.Field93;
    // Has no source in the old record; every server gets the same path.
    n.WebRoot.SetClean(webRoot);
}

}  // namespace

bool ConvertEvents(TUpdateContext& ctx) {
    return ConvertDataFile<OldRecEvent, RecEvent>(ctx, kEventTexts, "event.dat", "event.new", ConvertEvent);
}

bool ConvertServers(TUpdateContext& ctx) {
    // Written as this system writes paths: native separators.
    const std::string webRoot = ctx.SystemDir + "webroot/";
    // Checked before any conversion, and only when there is a file to convert. A path exactly as
    // long as the capacity passes. Returning false also keeps ConvertEvents from running, as it
    // comes later in the same rung.
    if (webRoot.size() > RecServer{}.WebRoot.Capacity() && IsFile(ctx.DataFile("servers.dat"))) {
        ctx.Console->Write(kServerTexts.Header);
        ctx.Console->Line("WEB ROOT PATH TOO LONG");
        return false;
    }
    return ConvertDataFile<OldRecServer, RecServer>(
        ctx, kServerTexts, "servers.dat", "servers.new",
        [&webRoot](const OldRecServer& o, RecServer& n, std::int32_t) { ConvertServer(o, n, webRoot); });
}
