/*
 * Sends command lines to the area manager as messages and compares what comes back: the reply
 * text, the link files, the stored node record and the log. SetUp builds one tree of message and
 * file bases, and Reset returns links, node records, reply packet and log to a known start, so
 * that table rows can run in sequence without seeing each other's effects. Request passes a
 * message to the handler; ReplyBody and Results then read the reply, while LinkedEchoes,
 * LinkedFileEchoes and StoredNode read the state left behind. A test that alters Node() or the
 * tree has to write it out, through Reset or WriteTree, before it calls Request.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "tests/bbs/areafix/areafix_fixture.h"
#include "lib/platform/faults.h"
#include "tests/support/archivers.h"

namespace areafixtest {
namespace {

using Lines = std::vector<std::string>;
using Tags = std::set<std::string>;

// Echomail areas: ECHO.ONE and ECHO.THREE open to the node; ECHO.TWO,
// which the node is linked to, no longer; LOCAL.TAG a local base with a
// tag; OTHER.DOM an echo of another domain; a local base without tag.
// File echoes alike: FILES.ONE, FILES.THREE open; FILES.TWO linked but
// closed; FILES.OFF without an own address.
class CommandsTest : public AreaFixTest {
protected:
    // The order in which bases are added fixes their index: ECHO.ONE is MessageBases[0], ECHO.TWO
    // is [1], OTHER.DOM is [3] and ECHO.THREE is [4]. Reset and several tests use these indexes
    // directly, so a new base belongs at the end. WriteTree comes before Reset because Reset then
    // writes the link files and node records over what the tree left.
    void SetUp() override {
        AreaFixTest::SetUp();
        // A base's NetAddress counts from 1 while this array counts from 0: OTHER.DOM below, with
        // NetAddress 2, belongs to this second entry and so to "othernet".
        tree.Config.NetAddress[1] = RecNetAddress{3, 100, 1, 0};
        tree.Config.NetDomain[1].SetClean("othernet");
        AddEcho(1, "ECHO.ONE").Name.SetClean("Echo |14One");
        // The third argument is an access requirement the node does not meet. Together with the
        // link added in Reset it gives the case of an area that is linked but closed, on which
        // many of the expected results turn.
        AddEcho(2, "ECHO.TWO", "S50");
        tree.AddMessageBase(3, "local_tag", "LOCAL.TAG", kNetTypeLocal);
        AddEcho(4, "OTHER.DOM").NetAddress = 2;
        AddEcho(5, "ECHO.THREE");
        tree.AddMessageBase(6, "local", "", kNetTypeLocal);
        AddFileEcho(1, "FILES.ONE");
        AddFileEcho(2, "FILES.TWO", "s50");
        AddFileEcho(3, "FILES.OFF").NetAddress = 3;
        AddFileEcho(4, "FILES.THREE");
        // ZIP is the sole archiver here, so a %COMPRESS request for another type has nothing to
        // match.
        tree.Archives = {testsupport::ZipArchiver()};
        WriteTree();
        Reset();
    }

    // Links as the set-up leaves them, no reply, no log.
    void Reset() {
        // Link files are deleted before the wanted links are added, since AddNodeLink adds to what
        // is there and links made by the previous table row would otherwise survive.
        for (const auto& b : tree.MessageBases) RemoveFile(NodeLinkFileName(b));
        for (const auto& b : tree.FileBases) RemoveFile(NodeLinkFileName(b));
        AddNodeLink(tree.MessageBases[1], kNode);
        AddNodeLink(tree.FileBases[1], kNode);
        AddNodeLink(tree.MessageBases[0], 77);  // another node's link stays whatever happens
        // Writes the in-memory node records over the stored ones. This undoes a password or
        // archive type changed by an earlier request, and it is also how a change made through
        // Node() reaches the disk, so such a change must come before the call to Reset.
        ASSERT_TRUE(testsupport::WriteRecords(tree.DataDir() + "echonode.dat", tree.EchoNodes));
        // Replies collect in one packet, so without this removal ReplyBody would still find the
        // answer to the previous request.
        RemoveFile(ReplyPacket());
        log.clear();
    }

    // Collects the tags of the message bases the node is linked to, read from the link files and
    // not from the reply. A base without a tag appears as "(none)", so a link made to it by
    // mistake shows up in the comparison. Each call also checks that node 77 is still linked to
    // ECHO.ONE, which catches a change that overwrites or drops other nodes' records.
    Tags LinkedEchoes() {
        Tags t;
        for (const auto& b : tree.MessageBases)
            if (Links(b).count(kNode)) t.insert(b.EchoTag.Str().empty() ? "(none)" : b.EchoTag.Str());
        EXPECT_EQ(Links(tree.MessageBases[0]).count(77), 1u);
        return t;
    }
    Tags LinkedFileEchoes() {
        Tags t;
        for (const auto& b : tree.FileBases)
            if (Links(b).count(kNode)) t.insert(b.EchoTag.Str());
        return t;
    }
};

// The area's name is "Echo |14One", yet the list line is expected to hold "Echo One": the |14 code
// must not reach the reply. The other areas keep the default name, their tag in lower case with an
// underscore for the dot.
const std::string kOne = ListLine("ECHO.ONE", "Echo One");
const std::string kTwo = ListLine("ECHO.TWO", "echo_two");
const std::string kThree = ListLine("ECHO.THREE", "echo_three");
const std::string kFOne = ListLine("FILES.ONE", "files_one");
const std::string kFTwo = ListLine("FILES.TWO", "files_two");
const std::string kFThree = ListLine("FILES.THREE", "files_three");

// One request and its full outcome. Both the result lines and the links are compared exactly, so
// an extra line or an extra link fails the row as surely as a missing one.
struct Case {
    bool fileFix;
    std::string line;
    Lines results;  // after the "Command: " line
    Tags links;     // the node's links afterwards, of the request's kind
};

// Runs each row from the same start, in which the node is linked to ECHO.TWO and FILES.TWO alone.
// The rows are therefore independent and can be reordered or extended freely.
TEST_F(CommandsTest, CommandTable) {
    // Rules the rows pin down: %LIST, %ALL and %UNLINKED leave out closed areas and those of
    // another domain, while %LINKED shows a closed area that is linked and pays no heed to a
    // filter. A filter ignores case and takes alternatives split by "|", so "ONE|THREE" gives two
    // areas. "+ECHO.ONE R=0" yields two results, as the link is made and stays although the rescan
    // is refused; in FILEFIX an R= option after a tag adds no result at all.
    const Case cases[] = {
        {false, "%LIST", {" Result: List of all areas:", kOne, kThree}, {"ECHO.TWO"}},
        {false, "%LIST%", {" Result: List of all areas:", kOne, kThree}, {"ECHO.TWO"}},
        {false, "%LIST one", {" Result: List of all areas:", kOne}, {"ECHO.TWO"}},
        {false, "%LIST ONE|THREE", {" Result: List of all areas:", kOne, kThree}, {"ECHO.TWO"}},
        {false, "%LINKED", {" Result: List of all linked areas:", kTwo}, {"ECHO.TWO"}},
        {false, "%LINKED ONE", {" Result: List of all linked areas:", kTwo}, {"ECHO.TWO"}},
        {false, "%UNLINKED", {" Result: List of all unlinked areas:", kOne, kThree}, {"ECHO.TWO"}},
        {false, "%ALL", {" Result: Add all areas:", kOne, kThree}, {"ECHO.ONE", "ECHO.TWO", "ECHO.THREE"}},
        {false, "%+ALL three", {" Result: Add all areas:", kThree}, {"ECHO.TWO", "ECHO.THREE"}},
        // A linked area the node may no longer connect to stays linked.
        {false, "%-ALL", {" Result: Remove all areas:"}, {"ECHO.TWO"}},
        // ... but the node may always leave it by name.
        {false, "-ECHO.TWO", {" Result: Echo will NOT be exported"}, {}},
        {false, "-echo.one", {" Result: Echo will NOT be exported"}, {"ECHO.TWO"}},
        {false, "-NOSUCH", {" Result: Unknown echo area"}, {"ECHO.TWO"}},
        {false, "+ECHO.ONE", {" Result: Echo will now be exported"}, {"ECHO.ONE", "ECHO.TWO"}},
        {false, "echo.one", {" Result: Echo will now be exported"}, {"ECHO.ONE", "ECHO.TWO"}},
        {false, "+ECHO.TWO", {" Result: Access denied"}, {"ECHO.TWO"}},
        {false, "+LOCAL.TAG", {" Result: Unknown echo area"}, {"ECHO.TWO"}},
        {false, "-LOCAL.TAG", {" Result: Unknown echo area"}, {"ECHO.TWO"}},
        {false, "+NOSUCH", {" Result: Unknown echo area"}, {"ECHO.TWO"}},
        // The empty tag names no base, not even one without a tag.
        {false, "+", {" Result: Unknown echo area"}, {"ECHO.TWO"}},
        {false, "-", {" Result: Unknown echo area"}, {"ECHO.TWO"}},
        // Area commands look the tag up whatever the domain.
        {false, "+OTHER.DOM", {" Result: Echo will now be exported"}, {"ECHO.TWO", "OTHER.DOM"}},
        {false, "=ECHO.ONE", {" Result: Invalid rescan command"}, {"ECHO.TWO"}},
        {false, "=ECHO.TWO", {" Result: Access denied"}, {"ECHO.TWO"}},
        {false, "=NOSUCH", {" Result: Unknown echo area"}, {"ECHO.TWO"}},
        {false, "%RESCAN R=0", {" Result: Invalid rescan command"}, {"ECHO.TWO"}},
        {false, "%RESCAN D=soon", {" Result: Invalid rescan command"}, {"ECHO.TWO"}},
        {false, "%RESCAN", {" Result: Rescanned 0 messages in 0 bases"}, {"ECHO.TWO"}},
        {false, "+ECHO.ONE R=0", {" Result: Echo will now be exported", " Result: Invalid rescan command"},
         {"ECHO.ONE", "ECHO.TWO"}},
        {true, "%LIST", {" Result: List of all areas:", kFOne, kFThree}, {"FILES.TWO"}},
        {true, "%LIST three", {" Result: List of all areas:", kFThree}, {"FILES.TWO"}},
        {true, "%LINKED", {" Result: List of all linked areas:", kFTwo}, {"FILES.TWO"}},
        {true, "%UNLINKED", {" Result: List of all unlinked areas:", kFOne, kFThree}, {"FILES.TWO"}},
        {true, "%ALL", {" Result: Add all areas:", kFOne, kFThree}, {"FILES.ONE", "FILES.TWO", "FILES.THREE"}},
        {true, "%-ALL", {" Result: Remove all areas:"}, {"FILES.TWO"}},
        {true, "-FILES.TWO", {" Result: Echo will NOT be exported"}, {}},
        {true, "+FILES.ONE", {" Result: Echo will now be exported"}, {"FILES.ONE", "FILES.TWO"}},
        {true, "FILES.ONE R=10", {" Result: Echo will now be exported"}, {"FILES.ONE", "FILES.TWO"}},
        {true, "+FILES.TWO", {" Result: Access denied"}, {"FILES.TWO"}},
        {true, "+FILES.OFF", {" Result: Unknown echo area"}, {"FILES.TWO"}},
        {true, "%COMPRESS ZIP", {" Result: Unknown echo area"}, {"FILES.TWO"}},
        {true, "%RESCAN", {" Result: Unknown echo area"}, {"FILES.TWO"}},
        {true, "=FILES.ONE", {" Result: Unknown echo area"}, {"FILES.TWO"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE((c.fileFix ? "FILEFIX " : "AREAFIX ") + c.line);
        Reset();
        ASSERT_TRUE(Request({c.line}, "secret", c.fileFix ? "filefix" : "areafix"));
        const Lines body = ReplyBody();
        // A reply body starts with the heading and a blank line, so the command line is at index
        // 2. The size must be asserted first, or a short reply would make the next line read past
        // the end.
        ASSERT_GE(body.size(), 3u);
        EXPECT_EQ(body[2].substr(0, 9), "Command: ");
        EXPECT_EQ(Results(), c.results);
        EXPECT_EQ(c.fileFix ? LinkedFileEchoes() : LinkedEchoes(), c.links);
        // The request must leave the other kind of area alone: an AREAFIX command may not touch
        // file echo links, nor a FILEFIX command message base links. The expected set is the
        // single link Reset made there.
        EXPECT_EQ(c.fileFix ? LinkedEchoes() : LinkedFileEchoes(), (Tags{c.fileFix ? "ECHO.TWO" : "FILES.TWO"}));
    }
}

// Checks the log line that goes with each outcome. Tags are logged in upper case without their "+"
// or "-", so "+nosuch" becomes NOSUCH, whereas "=" stays in FILEFIX, where it is part of the tag.
// Options are not part of the name either: "%RESCAN D=7" logs just %RESCAN.
TEST_F(CommandsTest, LogLines) {
    struct LogCase {
        bool fileFix;
        std::string line, logged;
        char marker;
    } cases[] = {
        {false, "+ECHO.ONE", "  Link ECHO.ONE", '+'},
        {false, "%ALL", "  Link ECHO.THREE", '+'},
        {false, "-ECHO.TWO", "  Unlink ECHO.TWO", '+'},
        {false, "+ECHO.TWO", "Access denied ECHO.TWO", '!'},
        {false, "+nosuch", "Unknown area NOSUCH", '!'},
        {true, "%COMPRESS", "Unknown area %COMPRESS", '!'},
        {true, "%RESCAN D=7", "Unknown area %RESCAN", '!'},
        {true, "=FILES.ONE", "Unknown area =FILES.ONE", '!'},
        {true, "%+ALL", "  Link FILES.ONE", '+'},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        Reset();
        ASSERT_TRUE(Request({c.line}, "secret", c.fileFix ? "FILEFIX" : "AREAFIX"));
        const LogLine* l = FindLog(c.logged);
        // Has to be an ASSERT, because the pointer is dereferenced right after it.
        ASSERT_NE(l, nullptr);
        // Comparing the full text ensures that nothing follows or precedes the expected words,
        // however FindLog does its matching.
        EXPECT_EQ(l->Text, c.logged);
        EXPECT_EQ(l->Level, 2);
        EXPECT_EQ(l->Marker, c.marker);
    }
}

// With the ECHO.TWO link from Reset, these two links cover all the echoes of the node's own
// domain. OTHER.DOM is still unlinked, so the bare header also shows that %ALL does not reach into
// another domain.
TEST_F(CommandsTest, AllForANodeLinkedEverywhereAddsOnlyTheHeader) {
    AddNodeLink(tree.MessageBases[0], kNode);
    AddNodeLink(tree.MessageBases[4], kNode);
    ASSERT_TRUE(Request({"%ALL"}));
    EXPECT_EQ(Results(), Lines{" Result: Add all areas:"});
}

// Links returns a set, in which a doubled record looks like a single one. Had the unlink stopped
// at the first match, the node would still be in the set, so the result {77} proves that both
// records went and that the other node's record was kept.
TEST_F(CommandsTest, UnlinkRemovesEveryRecordOfTheNode) {
    AddNodeLink(tree.MessageBases[0], kNode);
    // A .lnk file naming the node twice (appended by hand or by another tool).
    const std::string lnk = NodeLinkFileName(tree.MessageBases[0]);
    std::string bytes = testsupport::ReadFileBytes(lnk);
    // A link record takes four bytes and the node was added after 77, so the last four bytes are
    // the node's own record, here repeated.
    bytes += bytes.substr(bytes.size() - 4);
    ASSERT_TRUE(testsupport::WriteFileBytes(lnk, bytes));
    ASSERT_TRUE(Request({"-ECHO.ONE"}));
    EXPECT_EQ(Results(), Lines{" Result: Echo will NOT be exported"});
    EXPECT_EQ(Links(tree.MessageBases[0]), (std::set<std::int32_t>{77}));
}

// Linking appends to the link file while unlinking puts a new file in place of the old one, so
// each command needs its own kind of fault. Both must end in the same failure text, and the second
// command must still be tried after the first has failed.
TEST_F(CommandsTest, LinkChangeThatDidNotTakeIsNotReportedDone) {
    FaultFailNth(FaultOp::Write, 1, 101);  // the append to the .lnk file
    FaultFailNth(FaultOp::Rename, 1, 5);   // the new .lnk file put in place
    ASSERT_TRUE(Request({"+ECHO.ONE", "-ECHO.TWO"}));
    // The faults are cleared before the reply and the link files are read, so that the checks
    // themselves run without injected errors.
    FaultClearAll();
    const std::string failed = " Result: Link file could not be written";
    EXPECT_EQ(ReplyBody(), (Lines{"Your AREAFIX request has been processed", "", "Command: +ECHO.ONE", failed, "",
                                  "Command: -ECHO.TWO", failed}));
    // The failed append left ECHO.ONE unlinked, and the failed rename left the old ECHO.TWO file,
    // with the node in it, where it was.
    EXPECT_EQ(LinkedEchoes(), Tags{"ECHO.TWO"});
    const LogLine* l = FindLog("  Cannot update links of ECHO.ONE");
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->Level, 1);
    EXPECT_TRUE(LogMentions("  Cannot update links of ECHO.TWO"));
    // The success lines must be absent too: a log with both a failure and a "Link" line would
    // mislead the sysop.
    EXPECT_FALSE(LogMentions("  Link ECHO.ONE"));
    EXPECT_FALSE(LogMentions("  Unlink ECHO.TWO"));
}

// The reply shows "%PWD" without its option, unlike %COMPRESS, whose option is repeated in
// brackets. The second %PWD has no option and is refused, and it must leave the password set by
// the first one untouched.
TEST_F(CommandsTest, PasswordChangeNamesNoPassword) {
    ASSERT_TRUE(Request({"%PWD Better1", "%PWD"}));
    EXPECT_EQ(ReplyBody(), (Lines{"Your AREAFIX request has been processed", "", "Command: %PWD",
                                  " Result: Password changed", "", "Command: %PWD", " Result: No password specified"}));
    EXPECT_EQ(StoredNode().AreaFixPassword.Str(), "BETTER1");
    EXPECT_TRUE(LogMentions("  Password changed"));
    // Goes through the whole log, including the line written for the command itself, for the new
    // password and the old one. The search is for upper case, the form in which options leave the
    // parser.
    for (const auto& l : log) {
        EXPECT_EQ(l.Text.find("BETTER1"), std::string::npos) << l.Text;
        EXPECT_EQ(l.Text.find("SECRET"), std::string::npos) << l.Text;
    }
    // The new password holds from the next request; the old one no longer.
    RemoveFile(ReplyPacket());
    ASSERT_TRUE(Request({"+ECHO.ONE"}, "secret"));
    EXPECT_EQ(ReplyBody().back(), "Invalid password");
    RemoveFile(ReplyPacket());
    ASSERT_TRUE(Request({"+ECHO.ONE"}, "better1"));
    EXPECT_EQ(Results(), Lines{" Result: Echo will now be exported"});
}

// Thirty characters go in and twenty are stored, in upper case. The surplus is dropped silently
// and the request does not fail.
TEST_F(CommandsTest, PasswordIsCutTo20Characters) {
    ASSERT_TRUE(Request({"%PWD " + std::string(30, 'p')}));
    EXPECT_EQ(StoredNode().AreaFixPassword.Str(), std::string(20, 'P'));
}

TEST_F(CommandsTest, UnsavedNodeRecordIsNotReportedAsChanged) {
    // A record with Index -1 is never saved.
    Node().Index = -1;
    // A type other than the requested ones makes both %COMPRESS commands real changes: to ZIP with
    // the option and to none without it. Each has to report the failed save.
    Node().ArchiveType.SetClean("ARJ");
    Reset();
    ASSERT_TRUE(Request({"%PWD NEWPASS", "%COMPRESS ZIP", "%COMPRESS"}));
    const std::string failed = " Result: Node record could not be saved; nothing changed";
    EXPECT_EQ(ReplyBody(), (Lines{"Your AREAFIX request has been processed", "", "Command: %PWD", failed, "",
                                  "Command: %COMPRESS [ZIP]", failed, "", "Command: %COMPRESS", failed}));
    const LogLine* l = FindLog("  Cannot save node record of 2:250/10");
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->Level, 1);
    // Success must not be logged ahead of the save, or these lines would stand beside the failure.
    EXPECT_FALSE(LogMentions("  Password changed"));
    EXPECT_FALSE(LogMentions("  Archive set to"));
}

// Each row starts from ARJ, so a refused type can be told from an accepted one: after RAR or
// ZIPPED the record still says ARJ. ZIPPED also shows that the whole name must match and not just
// its first letters. No option means no archiver, stored as an empty type and logged as PKT.
TEST_F(CommandsTest, Compress) {
    struct CompressCase {
        std::string line;
        Lines results;
        std::string archiveType;
        std::string logged;
    } cases[] = {
        {"%COMPRESS zip", {" Result: Archive type is now ZIP"}, "ZIP", "  Archive set to ZIP"},
        {"%COMPRESS", {" Result: No archive type set; Sending raw packets"}, "", "  Archive set to PKT"},
        {"%COMPRESS RAR", {" Result: Archive type not found"}, "ARJ", "Bad archive type RAR"},
        {"%COMPRESS ZIPPED", {" Result: Archive type not found"}, "ARJ", "Bad archive type ZIPPED"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        Node().ArchiveType.SetClean("ARJ");
        Reset();
        ASSERT_TRUE(Request({c.line}));
        EXPECT_EQ(Results(), c.results);
        EXPECT_EQ(StoredNode().ArchiveType.Str(), c.archiveType);
        EXPECT_TRUE(LogMentions(c.logged));
    }
}

TEST_F(CommandsTest, InactiveArchiverIsNotFound) {
    // ZIP is switched off by the final false. LZH differs in the argument before it, 1 where ZIP
    // has 0, and must be refused in the same way.
    tree.Archives = {testsupport::MakeArchiver("ZIP", "zip %1 %2", "unzip %1", 0, false),
                     testsupport::MakeArchiver("LZH", "lha a %1 %2", "lha x %1", 1)};
    // SetUp has already written a tree with a usable ZIP archiver, so the new list must replace it
    // before the request.
    WriteTree();
    Reset();
    ASSERT_TRUE(Request({"%COMPRESS ZIP", "%COMPRESS LZH"}));
    EXPECT_EQ(ReplyBody(), (Lines{"Your AREAFIX request has been processed", "", "Command: %COMPRESS [ZIP]",
                                  " Result: Archive type not found", "", "Command: %COMPRESS [LZH]",
                                  " Result: Archive type not found"}));
}

// Commands run in order and each sees the links left by those before it. %LINKED therefore shows
// ECHO.ONE and ECHO.THREE but no longer ECHO.TWO. The final %UNLINKED shows ECHO.ONE alone:
// ECHO.TWO is unlinked by then as well, but the node has no access to it.
TEST_F(CommandsTest, SeveralCommandsInOneRequest) {
    ASSERT_TRUE(Request({"+ECHO.ONE", "+ECHO.THREE", "-ECHO.TWO", "%LINKED", "-ECHO.ONE", "%UNLINKED"}));
    EXPECT_EQ(ReplyBody(), (Lines{"Your AREAFIX request has been processed",
                                  "", "Command: +ECHO.ONE", " Result: Echo will now be exported",
                                  "", "Command: +ECHO.THREE", " Result: Echo will now be exported",
                                  "", "Command: -ECHO.TWO", " Result: Echo will NOT be exported",
                                  "", "Command: %LINKED", " Result: List of all linked areas:", kOne, kThree,
                                  "", "Command: -ECHO.ONE", " Result: Echo will NOT be exported",
                                  "", "Command: %UNLINKED", " Result: List of all unlinked areas:", kOne}));
    EXPECT_EQ(LinkedEchoes(), Tags{"ECHO.THREE"});
}

}  // namespace
}  // namespace areafixtest
