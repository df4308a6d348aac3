// The reasons behind Success false, for IImageFileDiagnostics: each load and save keeps
// the reason of its failure, from the reader, writer or inner operation that noted it or,
// when none did, from what the operation itself knows of its path and array.
#pragma once

#include "automation/automation.h"
#include "component/success.h"
#include "gdiplus/gdiplus.h"
#include "imagearray/failure.h"

#include <new>
#include <string>

namespace orvik {

// The reason of an object's latest failure.
class FailureRecord {
public:
    void Set(std::string reason) { reason_ = std::move(reason); }
    // A copy as a BSTR (empty before any failure).
    HRESULT Get(BSTR* reason) const;

private:
    std::string reason_;
};

// Why a load of path failed when no inner operation said: the file's own state, else
// that no reader recognises it.
std::string DescribeLoadFailure(const OLECHAR* path);

// What keeps the array from being saved as an Image array; empty when nothing does.
std::string DescribeArrayProblem(SAFEARRAY** image);

// Why a save failed when no inner operation said: the array, then the destination, else
// the writer of format.
std::string DescribeSaveFailure(SAFEARRAY** image, const OLECHAR* path, const char* format);

// The words for a status of the imaging engine's decoding, when the engine gave no cause;
// empty for the statuses that only mean the file is not of its kinds.
std::string DescribeEngineLoadStatus(Gdiplus::GpStatus status);

// ReportSuccess that also records the reason of a failure: the first noted during the
// operation, or describe()'s.
template <typename Operation, typename Describe>
HRESULT ReportWithReason(FailureRecord& record, VARIANT_BOOL* success, Operation&& operation, Describe&& describe)
{
    SetSuccess(success, false);
    FailureNotes notes;
    bool done = false;
    try {
        done = operation();
    } catch (const Failure& failure) {
        if (!failure.reason.empty())
            NoteFailure(failure.reason);
    } catch (const std::bad_alloc&) {
        NoteFailure("not enough memory");
    } catch (...) {
    }
    SetSuccess(success, done);
    if (!done) {
        std::string reason = notes.Take();
        if (reason.empty()) {
            try {
                reason = describe();
            } catch (...) {
                reason = "the operation failed";
            }
        }
        record.Set(std::move(reason));
    }
    return S_OK;
}

// Every call below takes a path up to its first NUL, so a BSTR path holding one before its
// stated length would name another file ("h\0x.png" the file "h"): raises Failure for it.
void RequireWholePath(BSTR path);

// The members that take a path report through these two, which refuse a path cut short
// by a NUL before the operation runs.
template <typename Operation>
HRESULT ReportLoad(FailureRecord& record, BSTR path, VARIANT_BOOL* success, Operation&& operation)
{
    const auto checked = [&] {
        RequireWholePath(path);
        return operation();
    };
    return ReportWithReason(record, success, checked, [path] { return DescribeLoadFailure(path); });
}

template <typename Operation>
HRESULT ReportSave(FailureRecord& record, SAFEARRAY** image, BSTR path, const char* format, VARIANT_BOOL* success,
                   Operation&& operation)
{
    const auto checked = [&] {
        RequireWholePath(path);
        return operation();
    };
    return ReportWithReason(record, success, checked, [=] { return DescribeSaveFailure(image, path, format); });
}

} // namespace orvik
