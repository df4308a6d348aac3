// Engine-internal: why a flat call failed, in a user's words. GDI+ answers with a status
// only; the engine also keeps the cause its codec saw ("PNG: CRC error in an IDAT chunk"),
// which the component reads through orvik::EngineFailureReason().
#pragma once

#include <cstddef>
#include <exception>
#include <string>
#include <system_error>
#include <vector>

namespace orvik {
class OutputFile;
}

namespace gdiplus_engine {

// Notes why the flat call under way fails. The first note of a call stands: the innermost
// code knows the most.
void NoteReason(std::string reason);

// Notes what the system said of the output file's failed write, over any earlier note: a
// codec that saw its write refused knows less than the system does ("no space left on
// device"). Nothing when the file reports no error, or a folder in the destination's place.
void NoteWriteFailure(const orvik::OutputFile& file);
void NoteWriteFailure(const std::error_code& error);

// The failures of work split over threads: each part's exception with the reason its own
// thread noted, rethrown on the caller's thread with that reason noted there (notes are the
// thread's, and the parts' threads end with the call).
class PartFailures {
public:
    explicit PartFailures(std::size_t parts) : failures_(parts), reasons_(parts) {}
    // From the catch block of the part's own thread.
    void Catch(std::size_t part);
    // Once every part has ended: the first failure, if any, thrown here.
    void Rethrow();

private:
    std::vector<std::exception_ptr> failures_;
    std::vector<std::string> reasons_;
};

// The notes of one flat call, outermost only (a flat call may make others): begun empty,
// kept as the thread's latest reason when the call fails.
class ReasonFrame {
public:
    ReasonFrame();
    ReasonFrame(const ReasonFrame&) = delete;
    ReasonFrame& operator=(const ReasonFrame&) = delete;
    ~ReasonFrame();

    // The call's outcome: a failure keeps what was noted (nothing, when nothing was).
    void End(bool failed) noexcept;
};

} // namespace gdiplus_engine
