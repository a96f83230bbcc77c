/*
 * Runs one loop over either base file; the public functions differ in the record type and the
 * opening function they pass in. The visitor receives a reference to a single buffer that the next
 * read overwrites, so it must copy what it wants to keep.
 */
#include "keldo/base_walk.h"

#include <memory>

#include "bbs/access/access.h"
#include "keldo/program.h"
#include "keldo/status.h"
#include "lib/platform/signals.h"

namespace {

template <typename Rec>
bool ForEachBase(bool (*open)(std::unique_ptr<TFileBuffer>&, FileOpenMode),
                 const std::function<void(const Rec&)>& visit) {
    std::unique_ptr<TFileBuffer> bases;
    if (!open(bases, FileOpenMode::OpenExisting)) return false;
    const std::int32_t count = bases->GetRecordCount();
    Rec base{};
    // A stop or a failed read ends the walk early but the result stays true, since false means the
    // file did not open.
    for (std::int32_t i = 0; i < count && !StopRequested() && bases->ReadRecord(&base); ++i) {
        ShowProcessStatus(base.Name.View(), false);
        if (ProcessBar) ProcessBar->Update(i + 1, count);
        visit(base);
    }
    bases->Close();
    return true;
}

}  // namespace

bool ForEachFileBase(const std::function<void(const RecFileBase&)>& visit) {
    return ForEachBase<RecFileBase>(OpenFBasesDat, visit);
}

bool ForEachMessageBase(const std::function<void(const RecMessageBase&)>& visit) {
    return ForEachBase<RecMessageBase>(OpenMBasesDat, visit);
}
