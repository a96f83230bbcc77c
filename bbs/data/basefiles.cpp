#include "bbs/data/basefiles.h"

#include "bbs/data/config.h"
#include "lib/platform/fs.h"

std::string MessageBaseStem(const RecMessageBase& base) {
    std::string name = base.FileName.Str();
    if (!IsRecordFileName(name)) return {};
    // A stored Path without its final separator still names the directory.
    return NativeDir(base.Path) + name;
}

std::string FileBaseStem(const RecFileBase& base) { return FileBaseStem(base.FileName.Str()); }

std::string FileBaseStem(const std::string& fileName) {
    if (!IsRecordFileName(fileName)) return {};
    return NativeDir(Config.DataPath) + fileName;
}
