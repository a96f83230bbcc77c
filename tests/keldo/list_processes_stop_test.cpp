// The list processes called in this test's own process with a stop already
// asked for: each returns without replacing or deleting what it would have
// written over.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bbs/data/config.h"
#include "keldo/export_filebone_na.h"
#include "keldo/generate_allfiles.h"
#include "keldo/import_files_bbs.h"
#include "keldo/mass_upload.h"
#include "keldo/program.h"
#include "lib/ini/inireader.h"
#include "lib/platform/signals.h"
#include "tests/keldo/base_lists_fixture.h"
#include "tests/support/datatree.h"
#include "tests/support/tempdir.h"

namespace {

using testsupport::ReadFileBytes;
using testsupport::WriteFileBytes;

// One process to stop: the name labels failures through SCOPED_TRACE, and run holds the process
// function itself, called with no arguments.
struct StopCase {
    const char* name;
    std::function<void()> run;
};

TEST(ListProcessesOnStop, NothingIsReplacedOrDeleted) {
    const StopCase cases[] = {
        {"GenerateAllFiles", GenerateAllFiles},
        {"Export_FILEBONE.NA", ExportFileboneNa},
        {"Import_FILES.BBS", ImportFilesBbs},
        {"MassUpload", MassUpload},
    };
    for (const StopCase& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir dir;
        testsupport::DataTree tree(dir.Path());
        const std::string base = tree.AddFileBase(0, "files", "FILES").Path.Str();
        ASSERT_TRUE(tree.Write());
        // The list holds one entry while new.txt below is on disk without one, so an import or
        // upload that went on in spite of the stop would change the list bytes saved here.
        keldotest::ListEntry f;
        f.Name = "listed.txt";
        f.Desc = {"listed"};
        keldotest::AddListed(tree, "files", {f});
        const std::string lists = keldotest::ListBytes(tree, "files");
        ASSERT_TRUE(WriteFileBytes(dir / "allfiles.txt", "old listing"));
        ASSERT_TRUE(WriteFileBytes(dir / "filebone.na", "old list"));
        ASSERT_TRUE(WriteFileBytes(base + "files.bbs", "new.txt New file\r\n"));
        ASSERT_TRUE(WriteFileBytes(base + "new.txt", "new"));
        // Each process gets a target of its own to spoil. delete_after=TRUE gives the import a
        // reason to remove files.bbs, so finding that file afterwards says something about the
        // stop.
        ASSERT_TRUE(WriteFileBytes(dir / "keldo.ini",
                                   "[GenerateAllFiles]\r\nfilename=" + dir / "allfiles.txt" +
                                       "\r\n[Export_FILEBONE.NA]\r\nfilename=" + dir / "filebone.na" +
                                       "\r\n[Import_FILES.BBS]\r\ndelete_after=TRUE\r\n"
                                       "[MassUpload]\r\nimport_fileid=0\r\n"));
        // The processes take no arguments and work from these globals, so they are set anew for
        // each case, after keldo.ini is on disk for the reader to open.
        Config = tree.Config;
        Ini = std::make_unique<TIniReader>(dir / "keldo.ini");
        ::TempDir = dir / "temputil/";

        // The request comes before the call, so the process meets it at its first check. It is
        // cleared straight afterwards because it belongs to the whole test process and would still
        // stand in later tests.
        RequestStop();
        c.run();
        ClearStopRequest();
        Ini.reset();

        EXPECT_EQ(ReadFileBytes(dir / "allfiles.txt"), "old listing");
        EXPECT_EQ(ReadFileBytes(dir / "filebone.na"), "old list");
        EXPECT_TRUE(testsupport::FileExists(base + "files.bbs"));
        EXPECT_EQ(keldotest::ListBytes(tree, "files"), lists);
    }
}

}  // namespace
