/*
 * Presents the IImageFile2 COM object to Python as the class ImageFile, through pybind11. Each
 * Python object holds one interface pointer, and its methods follow one path: convert the
 * arguments while holding the GIL, make the COM call inside ImageFileHandle::Run without it, then
 * turn the result into Python objects once the GIL is back. Loads and saves report failure as None
 * or False, while properties raise an exception. Properties and most saves are bound from the
 * generated tables, and docstrings start from the help strings in the object's type information.
 */
#include "python/image_file_binding.h"

#include "generated/save_tables.h"
#include "orvik/imagefile.h"
#include "python/numpy_image_array.h"
#include "python/picture.h"
#include "python/text.h"

#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>

namespace orvik_python {
namespace {

namespace py = pybind11;

// The one place that makes ImageFile objects.
IImageFile2* NewImageFileObject()
{
    // The cast at the end is valid because the object was asked for as IID_IImageFile2. The caller
    // owns the reference returned and must Release it.
    void* object = nullptr;
    const HRESULT hr = OrvikNewImageFile(IID_IImageFile2, &object);
    // Kept apart from other failures because pybind11 turns bad_alloc into MemoryError and
    // runtime_error into RuntimeError.
    if (hr == E_OUTOFMEMORY)
        throw std::bad_alloc();
    if (FAILED(hr) || !object)
        throw std::runtime_error("cannot create the ImageFile object");
    return static_cast<IImageFile2*>(object);
}

// One ImageFile object. Calls run without the GIL, so that threads with objects of their
// own convert in parallel; calls from several threads into one object take turns, as calls
// into its apartment would.
class ImageFileHandle {
public:
    ImageFileHandle() : object_(NewImageFileObject()) {}
    // Not copyable: a copy would Release the same reference a second time.
    ImageFileHandle(const ImageFileHandle&) = delete;
    ImageFileHandle& operator=(const ImageFileHandle&) = delete;
    ~ImageFileHandle() { object_->Release(); }

    // Call must not touch Python objects, since it runs without the GIL. Whatever it returns is
    // passed back by value after the lock is gone.
    template <typename Call>
    auto Run(Call&& call)
    {
        // The GIL is given up before the mutex is waited for, and locals are destroyed in reverse
        // order, so the mutex is free again before the GIL is retaken. In the other order, a
        // thread waiting for the mutex with the GIL held could block the thread that holds the
        // mutex and wants the GIL.
        const py::gil_scoped_release released;
        const std::lock_guard<std::mutex> turn(mutex_);
        return call(*object_);
    }

private:
    IImageFile2* object_;
    std::mutex mutex_;
};

// The interface's help strings, as its type information tells any caller.
class InterfaceHelp {
public:
    InterfaceHelp()
    {
        // The object is needed only to hand out its type information, which carries its own
        // reference, so it is released before the result is checked and no path leaks it.
        IImageFile2* object = NewImageFileObject();
        const HRESULT hr = object->GetTypeInfo(0, 0, &info_);
        object->Release();
        if (FAILED(hr) || !info_)
            throw std::runtime_error("the ImageFile object gives no type information");
    }
    InterfaceHelp(const InterfaceHelp&) = delete;
    InterfaceHelp& operator=(const InterfaceHelp&) = delete;
    ~InterfaceHelp() { info_->Release(); }

    // Looks up the member's id by name, then the help string for that id. A name unknown to the
    // type information throws, so a binding without a matching interface member fails while the
    // class is being built.
    std::string operator()(const char* member) const
    {
        std::u16string name(member, member + std::strlen(member)); // member names are ASCII
        // GetIDsOfNames takes pointers to writable characters, hence the local string rather than
        // a constant.
        LPOLESTR names[] = {name.data()};
        MEMBERID id = 0;
        BSTR help = nullptr;
        if (FAILED(info_->GetIDsOfNames(names, 1, &id)) ||
            FAILED(info_->GetDocumentation(id, nullptr, &help, nullptr, nullptr)))
            throw std::runtime_error(std::string("the type information has no ") + member);
        // Owns the string before the conversion, so it is freed even if that throws.
        const Bstr owned(help);
        return TextResult(help).cast<std::string>();
    }

private:
    ITypeInfo* info_ = nullptr;
};

// Any success code passes, S_FALSE included. It throws, so it is called outside Run, with the GIL
// held.
void Check(HRESULT hr, const char* member)
{
    if (hr == E_OUTOFMEMORY)
        throw std::bad_alloc();
    if (FAILED(hr))
        throw std::runtime_error(std::string(member) + " failed");
}

// The reason of the object's latest failure, through its second interface.
HRESULT GetLastFailureReason(IImageFile2& object, BSTR* reason)
{
    // QueryInterface adds a reference, so the second interface is released once the reason has
    // been fetched. The caller frees the string in reason.
    void* diagnostics = nullptr;
    const HRESULT hr = object.QueryInterface(IID_IImageFileDiagnostics, &diagnostics);
    if (FAILED(hr))
        return hr;
    auto* reasons = static_cast<IImageFileDiagnostics*>(diagnostics);
    const HRESULT got = reasons->GetLastFailureReason(reason);
    reasons->Release();
    return got;
}

// Calls a member that ends in Success and tells whether it reported success.
template <typename Call>
bool Succeeded(Call&& call)
{
    // Starts as false, so a member that returns without writing it counts as failed. Both the
    // HRESULT and the flag must report success.
    VARIANT_BOOL success = VARIANT_FALSE;
    const HRESULT hr = call(&success);
    return SUCCEEDED(hr) && success == VARIANT_TRUE;
}

// Runs a load member; its Image array as a numpy array, or None when it reports failure.
template <typename Load>
py::object LoadWith(ImageFileHandle& file, Load&& load)
{
    // Filled in without the GIL; the numpy array is made only after Run has taken the GIL back.
    SAFEARRAY* image = nullptr;
    const bool loaded = file.Run([&](IImageFile2& object) {
        return Succeeded([&](VARIANT_BOOL* success) { return load(object, &image, success); });
    });
    if (!loaded) {
        // No numpy array will own what a failed load may have left here, so it is destroyed at
        // once. On success it must not be, because the returned array lies over this memory.
        SafeArrayDestroy(image);
        return py::none();
    }
    return ArrayOverImageArray(image);
}

// Runs a save member over the caller's pixels where they are.
template <typename Save>
bool SaveWith(ImageFileHandle& file, py::handle image, Save&& save)
{
    // Borrowed before Run and given back after it, so both happen with the GIL held and the pixels
    // stay valid during the whole call.
    const BorrowedImageArray pixels(image);
    return file.Run([&](IImageFile2& object) {
        // The members take the address of an array pointer; they get that of a local copy, so
        // pixels keeps its own pointer whatever they write there.
        SAFEARRAY* array = pixels.get();
        return Succeeded([&](VARIANT_BOOL* success) { return save(object, &array, success); });
    });
}

// How a property's value crosses between Python and the interface.
template <typename Value>
struct Crossing {
    using Python = Value;
    static Value In(Python value) { return value; }
    static Value Pass(Value value) { return value; }
    static Python Out(Value value) { return value; }
};

template <>
struct Crossing<VARIANT_BOOL> {
    using Python = bool;
    // VARIANT_TRUE is -1, so a bool cannot be passed on as its own value of 1. Coming back, any
    // nonzero value is true.
    static VARIANT_BOOL In(bool value) { return value ? VARIANT_TRUE : VARIANT_FALSE; }
    static VARIANT_BOOL Pass(VARIANT_BOOL value) { return value; }
    static bool Out(VARIANT_BOOL value) { return value != VARIANT_FALSE; }
};

template <>
struct Crossing<BSTR> {
    using Python = py::object;
    // In returns an owner and Pass only lends its pointer, so the owner has to live until the call
    // returns; Putter keeps it in a local for that.
    static Bstr In(const py::object& value) { return TextArgument(value); }
    static BSTR Pass(const Bstr& value) { return value.get(); }
    static py::object Out(BSTR value)
    {
        const Bstr owned(value); // a get hands its copy over
        return TextResult(value);
    }
};

using orvik::tables::Property;

template <typename Value>
auto Getter(const Property<Value>& property)
{
    // The table row is captured by copy, because the function lives on in the Python class after
    // this call has ended.
    return [property](ImageFileHandle& file) {
        Value value{};
        // A failed get throws here, before Out could take ownership of a value that was never
        // delivered.
        Check(file.Run([&](IImageFile2& object) { return (object.*property.get)(&value); }), property.name);
        return Crossing<Value>::Out(value);
    };
}

template <typename Value>
auto Putter(const Property<Value>& property)
{
    return [property](ImageFileHandle& file, typename Crossing<Value>::Python value) {
        // Converted before Run, while Python objects may be used; a value that cannot be converted
        // raises before the object is touched.
        const auto argument = Crossing<Value>::In(value);
        Check(file.Run([&](IImageFile2& object) { return (object.*property.put)(Crossing<Value>::Pass(argument)); }),
              property.name);
    };
}

template <typename Value, std::size_t N>
void BindProperties(py::class_<ImageFileHandle>& cls, const Property<Value> (&properties)[N], const InterfaceHelp& help)
{
    for (const Property<Value>& property : properties) {
        // A table row without a put member becomes a read-only property, so assigning to it in
        // Python raises AttributeError. pybind11 copies the docstring, so the temporary string may
        // end with the statement.
        if (property.put)
            cls.def_property(property.name, Getter(property), Putter(property), help(property.name).c_str());
        else
            cls.def_property_readonly(property.name, Getter(property), help(property.name).c_str());
    }
}

// What every docstring of a load or save adds to the interface's help string.
const std::string kLoadReturns =
    "\n\nReturns the Image array, a uint8 numpy array of shape (height, width, 4): blue, green, red, alpha, "
    "row 0 at the bottom, over the component's own memory; None when the load fails.";
const std::string kSaveTakes =
    "\n\nimage: an Image array, a uint8 array of shape (height, width, 4) (blue, green, red, alpha, row 0 at the "
    "bottom), read in place when C-contiguous. Returns True when the file was written.";

const std::string kPictureTaken = "\n\npicture: an orvik.Picture that SavePicture made; None fails.";
const std::string kPictureMade =
    "\n\nimage: an Image array, as for the SaveAs members. Returns an orvik.Picture of type bitmap, opaque (the "
    "alpha is dropped); None when the array cannot become a picture.";

void BindLoads(py::class_<ImageFileHandle>& cls, const InterfaceHelp& help)
{
    cls.def(
        "LoadImage",
        [](ImageFileHandle& file, const py::object& path) {
            // Converted with the GIL held, and kept in this frame because the inner function
            // captures it by reference and uses it inside Run.
            const Bstr name = PathArgument(path);
            return LoadWith(file, [&](IImageFile2& object, SAFEARRAY** image, VARIANT_BOOL* success) {
                return object.LoadImage(name.get(), image, success);
            });
        },
        py::arg("path"), (help("LoadImage") + kLoadReturns).c_str());
    cls.def(
        "LoadFrame",
        [](ImageFileHandle& file, const py::object& path, LONG frame) {
            const Bstr name = PathArgument(path);
            return LoadWith(file, [&](IImageFile2& object, SAFEARRAY** image, VARIANT_BOOL* success) {
                return object.LoadFrame(name.get(), frame, image, success);
            });
        },
        py::arg("path"), py::arg("frame"), (help("LoadFrame") + kLoadReturns).c_str());
    cls.def(
        "LoadPicture",
        [](ImageFileHandle& file, const PictureHandle* picture) {
            // None arrives as a null pointer and goes on as a null picture, leaving the member
            // itself to report the failure.
            IPictureDisp* source = picture ? picture->get() : nullptr;
            return LoadWith(file, [&](IImageFile2& object, SAFEARRAY** image, VARIANT_BOOL* success) {
                return object.LoadPicture(source, image, success);
            });
        },
        py::arg("picture").none(true), (help("LoadPicture") + kPictureTaken + kLoadReturns).c_str());
    cls.def(
        "LoadScreenshot",
        [](ImageFileHandle& file) {
            return LoadWith(file, [](IImageFile2& object, SAFEARRAY** image, VARIANT_BOOL* success) {
                return object.LoadScreenshot(image, success);
            });
        },
        (help("LoadScreenshot") + kLoadReturns).c_str());
    cls.def(
        "GetFrameCount",
        [](ImageFileHandle& file, const py::object& path) {
            const Bstr name = PathArgument(path);
            // The call's HRESULT is not turned into an exception; when the member writes nothing,
            // the caller gets 0.
            LONG count = 0;
            file.Run([&](IImageFile2& object) { return object.GetFrameCount(name.get(), &count); });
            return count;
        },
        py::arg("path"), help("GetFrameCount").c_str());
    cls.def(
        "ReadInfo",
        [](ImageFileHandle& file, const py::object& path) {
            const Bstr name = PathArgument(path);
            VARIANT_BOOL success = VARIANT_FALSE;
            // Unlike the loads, a failed HRESULT raises here; False is returned only when the call
            // went through but reported no success.
            Check(file.Run([&](IImageFile2& object) { return object.ReadInfo(name.get(), &success); }), "ReadInfo");
            return success != VARIANT_FALSE;
        },
        py::arg("path"), (help("ReadInfo") + " Returns True when the headers were read; the Info properties then tell what they hold.").c_str());
}

void BindSaves(py::class_<ImageFileHandle>& cls, const InterfaceHelp& help)
{
    // One Python method for each table row. The rows share one member signature, so a single
    // function body serves them all, with the member pointer captured by value.
    for (const orvik::tables::SaveMethod& method : orvik::tables::kSaveMethods) {
        cls.def(
            method.name,
            [member = method.member](ImageFileHandle& file, const py::object& image, const py::object& path) {
                const Bstr name = PathArgument(path);
                return SaveWith(file, image, [&](IImageFile2& object, SAFEARRAY** array, VARIANT_BOOL* success) {
                    return (object.*member)(array, name.get(), success);
                });
            },
            py::arg("image"), py::arg("path"), (help(method.name) + kSaveTakes).c_str());
    }
    cls.def(
        "SavePicture",
        [](ImageFileHandle& file, const py::object& image) -> std::unique_ptr<PictureHandle> {
            // The holder exists before the call, so a picture reference written during it already
            // has an owner, also on the paths that return None.
            auto picture = std::make_unique<PictureHandle>();
            const bool saved = SaveWith(file, image, [&](IImageFile2& object, SAFEARRAY** array, VARIANT_BOOL* success) {
                return object.SavePicture(array, picture->received(), success);
            });
            // A reported success without a picture also gives None, which is what pybind11 makes
            // of an empty unique_ptr.
            if (!saved || !picture->get())
                return nullptr;
            return picture;
        },
        py::arg("image"), (help("SavePicture") + kPictureMade).c_str());
    cls.def(
        "SaveFrame",
        [](ImageFileHandle& file, const py::object& image, bool last) {
            return SaveWith(file, image, [&](IImageFile2& object, SAFEARRAY** array, VARIANT_BOOL* success) {
                return object.SaveFrame(array, last ? VARIANT_TRUE : VARIANT_FALSE, success);
            });
        },
        py::arg("image"), py::arg("last"),
        (help("SaveFrame") + kSaveTakes + " last: True for the last page, which finishes the file.").c_str());
}

void BindFailureReason(py::class_<ImageFileHandle>& cls)
{
    cls.def(
        "GetLastFailureReason",
        [](ImageFileHandle& file) {
            BSTR reason = nullptr;
            const HRESULT hr = file.Run([&](IImageFile2& object) { return GetLastFailureReason(object, &reason); });
            // Takes the string before Check can throw, so it is freed either way.
            const Bstr owned(reason);
            Check(hr, "GetLastFailureReason");
            // Reads the string while owned still holds it; a null reason is passed to TextResult
            // as it is.
            return TextResult(reason);
        },
        "Why this object's latest load or save failed (returned None or False), in words a user can act on; "
        "empty before any failure. A later success leaves it as it is. From the object's IImageFileDiagnostics "
        "interface.");
}

} // namespace

void BindImageFile(py::module_& module)
{
    py::class_<ImageFileHandle> cls(module, "ImageFile",
                                    "An ImageFile object: loads files into Image arrays and saves Image arrays, "
                                    "with the options and metadata of its properties. One object per thread.");
    cls.def(py::init<>());
    // Creates a temporary ImageFile object, so a component that cannot be created or gives no type
    // information makes this function throw instead of yielding a class without help. It is needed
    // only while the members are bound, and its type information is released on return.
    const InterfaceHelp help;
    BindLoads(cls, help);
    BindSaves(cls, help);
    BindFailureReason(cls);
    BindProperties(cls, orvik::tables::kNumberProperties, help);
    BindProperties(cls, orvik::tables::kSwitchProperties, help);
    BindProperties(cls, orvik::tables::kTextProperties, help);
    BindProperties(cls, orvik::tables::kResolutionProperties, help);
}

} // namespace orvik_python
