#pragma once
// The shape shared by the steps that turn every record of one data file
// into a record of a new layout: read the old file whole record by record,
// write the complete new file beside it, enter the rename in the commit set.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>

#include "dataupdate/context.h"
#include "lib/text/pstring.h"

enum class TConvertResult : std::uint8_t {
    Done,
    Missing,       // the old file does not exist: nothing to convert
    OpenFailed,
    CreateFailed,
    ReadFailed,    // a read error, or the file ends inside a record
    WriteFailed,   // a write, sync or close of the new file failed
};

// Each record of oldPath (oldSize bytes) becomes one of newSize bytes,
// zero-filled before `convert` is given it with its 1-based position. On
// Done the rename of newPath over oldPath is in ctx.Commit; on any failure
// newPath is gone.
TConvertResult ConvertRecordFile(TUpdateContext& ctx, const std::string& oldPath, const std::string& newPath,
                                 std::size_t oldSize, std::size_t newSize,
                                 const std::function<void(const void* oldRec, void* newRec, std::int32_t position)>& convert);

template <typename Old, typename New, typename F>
TConvertResult ConvertRecords(TUpdateContext& ctx, const std::string& oldPath, const std::string& newPath, F convert) {
    return ConvertRecordFile(ctx, oldPath, newPath, sizeof(Old), sizeof(New),
                             [&](const void* o, void* n, std::int32_t position) {
                                 convert(*static_cast<const Old*>(o), *static_cast<New*>(n), position);
                             });
}

// The console lines of one such step.
struct TConvertTexts {
    std::string Header;
    std::string Missing;       // the step still succeeds
    std::string OpenFailed;
    std::string CreateFailed;
    std::string ReadFailed;
    std::string WriteFailed;
};

// Writes the header, runs the conversion of DataDir + oldName into DataDir
// + newName and writes its result line ("Success" when done); true when done
// or when the old file is missing.
template <typename Old, typename New, typename F>
bool ConvertDataFile(TUpdateContext& ctx, const TConvertTexts& texts, const std::string& oldName,
                     const std::string& newName, F convert);

// A text carried into a wider or equal field: only its characters (its
// length clamped to the old field), zeros behind.
template <std::size_t N, std::size_t M>
void CopyText(PString<N>& to, const PString<M>& from) {
    static_assert(N >= M, "a carried text never loses characters");
    to.SetClean(from.View());
}

// Plain bytes carried over.
template <typename T, typename U>
void CopyBytes(T& to, const U& from) {
    static_assert(sizeof(T) == sizeof(U));
    std::memcpy(&to, &from, sizeof(T));
}

// Prints the result line of a ConvertRecordFile result; true for Done and Missing.
bool ReportConvert(TUpdateConsole& console, const TConvertTexts& texts, TConvertResult result);

template <typename Old, typename New, typename F>
bool ConvertDataFile(TUpdateContext& ctx, const TConvertTexts& texts, const std::string& oldName,
                     const std::string& newName, F convert) {
    ctx.Console->Write(texts.Header);
    TConvertResult r = ConvertRecords<Old, New>(ctx, ctx.DataFile(oldName), ctx.DataFile(newName), convert);
    return ReportConvert(*ctx.Console, texts, r);
}
