/*
 * Streams one data file through a caller's conversion into a new file, then turns the outcome into
 * a console line. The old file is only read; a finished new file is entered in ctx.Commit and its
 * rename waits for the commit.
 */
#include "dataupdate/convert.h"

#include <algorithm>
#include <vector>

TConvertResult ConvertRecordFile(TUpdateContext& ctx, const std::string& oldPath, const std::string& newPath,
                                 std::size_t oldSize, std::size_t newSize,
                                 const std::function<void(const void* oldRec, void* newRec, std::int32_t position)>& convert) {
    TRecordReader in;
    if (std::uint16_t r = in.Open(oldPath, oldSize); r != IoOk)
        return r == IoFileNotFound ? TConvertResult::Missing : TConvertResult::OpenFailed;
    TTextReplacer out;
    if (!out.Begin(oldPath, newPath)) return TConvertResult::CreateFailed;
    std::vector<unsigned char> oldRec(oldSize), newRec(newSize);
    std::int32_t position = 0;
    while (in.Next(oldRec.data())) {
        // The buffer is reused, so without this a field that convert leaves alone would carry the
        // previous record's value.
        std::fill(newRec.begin(), newRec.end(), 0);
        convert(oldRec.data(), newRec.data(), ++position);
        if (!out.Write(newRec.data(), newRec.size())) return TConvertResult::WriteFailed;
    }
    // With 100-byte records, a 250-byte file converts two and then fails here on the 50 bytes
    // left.
    if (in.Error() != 0 || in.PartialTail()) return TConvertResult::ReadFailed;
    in.Close();
    // Closing comes before the Add so that only a completely written file enters the commit set.
    if (!out.Close()) return TConvertResult::WriteFailed;
    ctx.Commit.Add(out);
    return TConvertResult::Done;
}

bool ReportConvert(TUpdateConsole& console, const TConvertTexts& texts, TConvertResult result) {
    switch (result) {
        case TConvertResult::Done:
            console.Line("Success");
            return true;
        case TConvertResult::Missing:
            console.Line(texts.Missing);
            return true;
        case TConvertResult::OpenFailed:
            console.Line(texts.OpenFailed);
            return false;
        case TConvertResult::CreateFailed:
            console.Line(texts.CreateFailed);
            return false;
        case TConvertResult::ReadFailed:
            console.Line(texts.ReadFailed);
            return false;
        case TConvertResult::WriteFailed:
            console.Line(texts.WriteFailed);
            return false;
    }
    return false;
}
