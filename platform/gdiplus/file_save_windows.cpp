// GDI+ saves on Windows: the engine writes a temporary file that the file service created
// beside the destination; the file service's Commit moves it over the destination.
#include "gdiplus/file_save.h"

#include "kernel/file_service.h"

namespace orvik {

EngineFileSave::EngineFileSave(const OLECHAR* destination)
{
    const auto name = NarrowFileName(destination);
    if (!name)
        return;
    auto file = std::make_unique<OutputFile>(*name);
    // The engine opens the file by name: the helper's own handle goes, the name stays.
    if (!file->ok() || !file->CloseStream())
        return;
    const std::u16string wide = WideFileName(file->temporaryName());
    temporary_.assign(wide.begin(), wide.end());
    file_ = std::move(file);
}

EngineFileSave::EngineFileSave(EngineFileSave&&) noexcept = default;
EngineFileSave& EngineFileSave::operator=(EngineFileSave&&) noexcept = default;

EngineFileSave::~EngineFileSave()
{
    if (file_ && keep_)
        file_->Commit();
}

const OLECHAR* EngineFileSave::name() const
{
    return file_ ? temporary_.c_str() : nullptr;
}

bool EngineFileSave::Commit()
{
    keep_ = false;
    return file_ && file_->Commit();
}

void EngineFileSave::KeepWhenReleased(bool keep)
{
    keep_ = keep;
}

} // namespace orvik
