// GDI+ saves into files under the output-file rule: what is saved takes the destination's
// place only when the save succeeded (a multi-page document: when it is finished, or given
// up with its pages whole), and a failed save leaves the destination as it was. The Linux
// engine writes through the file service itself; Windows' GDI+ (and GDI's metafile
// recorders) write where they are told, so there they are told a temporary file beside the
// destination, which Commit moves into place.
#pragma once

#include "automation/automation.h"

#ifdef _WIN32
#include <memory>
#include <string>
#endif

namespace orvik {

class OutputFile;

class EngineFileSave {
public:
    explicit EngineFileSave(const OLECHAR* destination);
    EngineFileSave(EngineFileSave&&) noexcept;
    EngineFileSave& operator=(EngineFileSave&&) noexcept;
    // Puts the file in place when KeepWhenReleased asked for it, else removes it.
    ~EngineFileSave();

    // The file name to hand the engine; null when no file can be made there.
    const OLECHAR* name() const;
    // Puts what the engine wrote in place now; false when it could not be.
    bool Commit();
    // Whether what the engine wrote replaces the destination when this object goes
    // uncommitted (a document given up); false until set.
    void KeepWhenReleased(bool keep);

private:
#ifdef _WIN32
    std::unique_ptr<OutputFile> file_;
    std::basic_string<OLECHAR> temporary_;
    bool keep_ = false;
#else
    const OLECHAR* destination_;
#endif
};

#ifndef _WIN32
inline EngineFileSave::EngineFileSave(const OLECHAR* destination) : destination_(destination) {}
inline EngineFileSave::EngineFileSave(EngineFileSave&&) noexcept = default;
inline EngineFileSave& EngineFileSave::operator=(EngineFileSave&&) noexcept = default;
inline EngineFileSave::~EngineFileSave() = default;
inline const OLECHAR* EngineFileSave::name() const { return destination_; }
inline bool EngineFileSave::Commit() { return true; }
inline void EngineFileSave::KeepWhenReleased(bool) {}
#endif

} // namespace orvik
