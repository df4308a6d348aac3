// The CLI's side of IImageFile: texts, Image array variables and objects as owned values,
// reached through the public header and the automation calls any COM client uses.
#pragma once

#include "orvik/imagefile.h"

#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

namespace imagefile_cli {

// A failure that ends the command: a message, the exit status that goes with it, and the
// reason alone (the message without what failed).
struct CommandError : std::runtime_error {
    CommandError(const std::string& message, int exitStatus, std::string why = {})
        : std::runtime_error(message), status(exitStatus), reason(why.empty() ? message : std::move(why))
    {
    }
    int status;
    std::string reason;
};

inline constexpr int kFailed = 1;
inline constexpr int kUsage = 2;

[[noreturn]] inline void Fail(const std::string& message, int status = kFailed)
{
    throw CommandError(message, status);
}

// "cannot load NAME: REASON".
[[noreturn]] inline void Fail(const std::string& what, const std::string& reason)
{
    throw CommandError(what + ": " + reason, kFailed, reason);
}

class Bstr {
public:
    // Command-line text is in the ANSI code page (UTF-8 on Linux).
    explicit Bstr(const std::string& text);
    explicit Bstr(const std::u16string& text);
    Bstr() = default;
    Bstr(const Bstr&) = delete;
    Bstr& operator=(const Bstr&) = delete;
    ~Bstr() { SysFreeString(value_); }

    BSTR get() const { return value_; }
    BSTR* out();
    std::string narrow() const;

private:
    BSTR value_ = nullptr;
};

// A file name as it crosses the interface, so that the component opens exactly these
// bytes (even when they are not UTF-8).
std::u16string PathText(const std::string& name);

// Width, height and first byte of an Image array.
struct ImageShape {
    LONG width = 0;
    LONG height = 0;
    BYTE* pixels = nullptr;
};

// The shape of a 4 x width x height VT_UI1 array; nullopt for anything else.
std::optional<ImageShape> InspectImage(SAFEARRAY* image);

// A new zero-filled Image array; null when it cannot be made.
SAFEARRAY* NewImageArray(LONG width, LONG height);

// An Image array variable that owns what it holds.
class ImageVariable {
public:
    ImageVariable() = default;
    ImageVariable(const ImageVariable&) = delete;
    ImageVariable& operator=(const ImageVariable&) = delete;
    ImageVariable(ImageVariable&& other) noexcept;
    ImageVariable& operator=(ImageVariable&& other) noexcept;
    ~ImageVariable() { reset(nullptr); }

    SAFEARRAY** out()
    {
        reset(nullptr);
        return &array_;
    }
    SAFEARRAY* get() const { return array_; }
    void reset(SAFEARRAY* array);
    // The array, no longer owned by this variable.
    SAFEARRAY* release() { return std::exchange(array_, nullptr); }

private:
    SAFEARRAY* array_ = nullptr;
};

// One ImageFile object, with the reasons of its failures.
class ImageFileObject {
public:
    ImageFileObject();
    ImageFileObject(const ImageFileObject&) = delete;
    ImageFileObject& operator=(const ImageFileObject&) = delete;
    ~ImageFileObject();
    IImageFile2* operator->() const { return object_; }
    IImageFile2& operator*() const { return *object_; }

    // Why the object's latest load or save failed, in words for the user.
    std::string LastFailureReason() const;

private:
    IImageFile2* object_ = nullptr;
    IImageFileDiagnostics* diagnostics_ = nullptr;
};

// Calls a load or save member and tells whether it reported Success.
template <typename Call>
bool Succeeded(Call&& call)
{
    VARIANT_BOOL success = VARIANT_FALSE;
    const HRESULT hr = call(&success);
    return SUCCEEDED(hr) && success == VARIANT_TRUE;
}

} // namespace imagefile_cli
