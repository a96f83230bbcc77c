// The user base: the older record layout into the current one, and the old
// password texts into the password field.
#include <cstring>

#include "bbs/data/records.h"
#include "dataupdate/convert.h"
#include "dataupdate/old/records.h"
#include "dataupdate/password.h"
#include "dataupdate/steps.h"
#include "lib/text/strings.h"
#include "lib/time/datetime.h"

namespace {

// Both conversions below use these texts, because both read users.dat and write users.new.
const TConvertTexts kUserTexts = {
    "Updating User records to 1.12 : ", "No database found", "UNABLE TO OPEN USERS.DAT",
    "UNABLE TO CREATE USERS.NEW",       "UNABLE TO READ USERS.DAT", "UNABLE TO WRITE USERS.NEW",
};

// The password step always builds the upper-cased form: the BBS compares it
// upper-cased, and no step asks for the derived-key form.
constexpr std::int32_t kPasswordIterations = 1000;

// A text that IsValidDateText rejects becomes day 0 and never reaches DateTextToJulianDay:
// "00/00/00" has month 0 and so gives 0.
JulianDay DateTextDay(const PString<8>& text) {
    return IsValidDateText(text.View()) ? DateTextToJulianDay(text.View()) : 0;
}

// Copies field by field because the two layouts differ in offsets and types. A field of RecUser
// not assigned here keeps the value `n` came with.
void ConvertUser(const OldRecUser& o, RecUser& n) {
    n.Index = o.Index;
    n.Flags = o.Flags;
    CopyText(n.Handle, o.Handle);
    CopyText(n.RealName, o.RealName);
    // Kept beside the new field because ConvertUserPasswords builds the final form from this text
    // and only then clears it.
    CopyText(n.OldPassword, o.Password);
    // Type 0 with the text as it was typed; the password step upper-cases it.
    n.Password[0] = kPasswordTypeUpper;
    // Byte 0 holds the type, so the text starts at byte 1 without its length: "abc" fills bytes 1
    // to 3.
    std::memcpy(n.Password + 1, o.Password.data, o.Password.Length());
    CopyText(n.Field171, o.Field86);
    CopyText(n.Field202, o.Field117);
    CopyText(n.Field228, o.Field143);
    CopyText(n.Field238, o.Field153);
    CopyText(n.Field254, o.Field169);
    n.Field270 = o.Field185;
    n.Field274 = o.Field189;
    for (int i = 0; i < 11; ++i) CopyText(n.Field275[i], o.Field190[i]);
    CopyText(n.Field946, o.Field861);
    CopyText(n.Field977, o.Field892);
    n.Field998 = o.Field913;
    n.Field1002 = o.Field917;
    n.Field1006 = o.Field921;
    n.Field1008 = DateTextDay(o.Date923);
    n.Field1012 = o.Field932;
    n.Field1013 = DateTextDay(o.Date933);
    CopyText(n.Field1017, o.Field942);
    CopyText(n.Field1038, o.Field963);
    CopyBytes(n.Field1043, o.Field968);
    CopyText(n.Field1047, o.Field972);
    CopyText(n.Field1093, o.Field993);
    // Packed DOS times become Unix seconds, narrowed to the 32 bits the record stores.
    n.Field1235 = static_cast<std::int32_t>(DosToUnix(o.Time1044));
    n.LastOn = static_cast<std::int32_t>(DosToUnix(o.LastOn));
    n.Calls = o.Calls;
    n.Field1247 = o.Field1056;
    n.Downloads = o.Downloads;
    n.Field1251 = o.Field1060;
    n.Field1253 = o.Field1062;
    n.Field1257 = o.Field1066;
    n.Uploads = o.Uploads;
    n.Field1265 = o.Field1074;
    n.Posts = o.Posts;
    n.Field1273 = o.Field1082;
    // Six entries gathered from three old fields: two single ones at 0 and 1, then the array of
    // four at 2 to 5.
    n.Field1277[0] = o.Field1086;
    n.Field1277[1] = o.Field1090;
    for (int i = 0; i < 4; ++i) n.Field1277[2 + i] = o.Field1100[i];
    CopyBytes(n.Field1289, o.Field1108);
    CopyBytes(n.Field1388, o.Field1128);
    n.Field1391 = o.Field1131;
    // The byte count is the old array's, so the read stays inside it; entries 7 and 8 come from
    // two separate old fields.
    std::memcpy(n.Field1395, o.Field1135, sizeof o.Field1135);
    n.Field1395[7] = o.Field1146;
    n.Field1395[8] = o.Field1148;
    n.QwkNetwork = o.QwkNetwork;
    n.Field1408 = 0;
}

}  // namespace

// Looks only at two characters from offset 0 (month) and two from offset 3 (day); separators and
// year are ignored. A text too short for a part yields 0 there, so it fails the range test. The
// day limit is 31 for any month, so "02/31/95" passes.
bool IsValidDateText(std::string_view text) {
    auto part = [&](std::size_t from) { return from < text.size() ? StrToNum(text.substr(from, 2)) : 0; };
    std::int64_t month = part(0), day = part(3);
    return month >= 1 && month <= 12 && day >= 1 && day <= 31;
}

bool ConvertUsers(TUpdateContext& ctx) {
    return ConvertDataFile<OldRecUser, RecUser>(ctx, kUserTexts, "users.dat", "users.new",
                                                [](const OldRecUser& o, RecUser& n, std::int32_t) { ConvertUser(o, n); });
}

// Expects users.dat to hold the current layout already, so it has to come after the result of
// ConvertUsers is in place.
bool ConvertUserPasswords(TUpdateContext& ctx) {
    return ConvertDataFile<RecUser, RecUser>(ctx, kUserTexts, "users.dat", "users.new",
                                             [](const RecUser& o, RecUser& n, std::int32_t) {
                                                 n = o;
                                                 // A record without an old text is copied unchanged,
                                                 // which also keeps a password field built earlier
                                                 // from being overwritten.
                                                 if (n.OldPassword.Empty()) return;
                                                 BuildPasswordField(kPasswordTypeUpper, n.OldPassword.View(),
                                                                    n.Password, kPasswordIterations);
                                                 // Comes last because the build above reads this text
                                                 // through a view. Clearing the whole field removes
                                                 // the characters too, not just the length.
                                                 std::memset(&n.OldPassword, 0, sizeof n.OldPassword);
                                             });
}
