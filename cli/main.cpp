// imagefile: converts pictures, prints what a file holds and captures the screen, all
// through IImageFile, as any script would.
#include "cli/netpbm.h"
#include "kernel/file_service.h"
#include "imagearray/image_array.h"
#include "kernel/kernel.h"
#include "orvik/imagefile.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr int kFailed = 1;
constexpr int kUsage = 2;
constexpr const char* kUsageLine =
    "usage: imagefile convert IN... OUT [options] | info FILE | screenshot OUT (--help for more)";

// A failure that ends the command: a message, and the exit status that goes with it.
struct CommandError {
    std::string message;
    int status;
};

[[noreturn]] void Fail(const std::string& message, int status = kFailed)
{
    throw CommandError{message, status};
}

// ---- Text across the interface -------------------------------------------------------

std::u16string Widened(const std::string& text)
{
    const int length = text.empty() ? 0
                                     : MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()),
                                                           nullptr, 0);
    std::u16string wide(static_cast<std::size_t>(length), u'\0');
    if (length > 0)
        MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), reinterpret_cast<LPWSTR>(wide.data()),
                            length);
    return wide;
}

// A file name crosses the interface so that the component opens exactly these bytes.
std::u16string PathOf(const std::string& name)
{
    return orvik::WideFileName(name);
}

class Bstr {
public:
    // Command-line text is in the ANSI code page (UTF-8 on Linux).
    explicit Bstr(const std::string& text) : Bstr(Widened(text)) {}
    explicit Bstr(const std::u16string& wide)
        : value_(SysAllocStringLen(reinterpret_cast<const OLECHAR*>(wide.data()), static_cast<UINT>(wide.size())))
    {
        if (!value_)
            Fail("out of memory");
    }
    Bstr() = default;
    Bstr(const Bstr&) = delete;
    Bstr& operator=(const Bstr&) = delete;
    ~Bstr() { SysFreeString(value_); }

    BSTR get() const { return value_; }
    BSTR* out()
    {
        SysFreeString(value_);
        value_ = nullptr;
        return &value_;
    }
    std::string narrow() const
    {
        const int units = static_cast<int>(SysStringLen(value_));
        if (units == 0)
            return {};
        const int size = WideCharToMultiByte(CP_ACP, 0, value_, units, nullptr, 0, nullptr, nullptr);
        std::string text(static_cast<std::size_t>(std::max(size, 0)), '\0');
        if (size > 0)
            WideCharToMultiByte(CP_ACP, 0, value_, units, text.data(), size, nullptr, nullptr);
        return text;
    }

private:
    BSTR value_ = nullptr;
};

// An Image array variable that owns what it holds.
class ImageVariable {
public:
    ImageVariable() = default;
    ImageVariable(const ImageVariable&) = delete;
    ImageVariable& operator=(const ImageVariable&) = delete;
    ImageVariable(ImageVariable&& other) noexcept : array_(other.array_) { other.array_ = nullptr; }
    ImageVariable& operator=(ImageVariable&& other) noexcept
    {
        if (this != &other) {
            orvik::ClearImageArray(&array_);
            array_ = std::exchange(other.array_, nullptr);
        }
        return *this;
    }
    ~ImageVariable() { orvik::ClearImageArray(&array_); }

    SAFEARRAY** out() { return &array_; }
    SAFEARRAY* get() const { return array_; }
    void reset(SAFEARRAY* array)
    {
        orvik::ClearImageArray(&array_);
        array_ = array;
    }

private:
    SAFEARRAY* array_ = nullptr;
};

class ImageFileObject {
public:
    ImageFileObject()
    {
        void* object = nullptr;
        if (FAILED(OrvikNewImageFile(IID_IImageFile, &object)) || !object)
            Fail("cannot create the ImageFile object");
        object_ = static_cast<IImageFile*>(object);
    }
    ImageFileObject(const ImageFileObject&) = delete;
    ImageFileObject& operator=(const ImageFileObject&) = delete;
    ~ImageFileObject() { object_->Release(); }
    IImageFile* operator->() const { return object_; }
    IImageFile& operator*() const { return *object_; }

private:
    IImageFile* object_ = nullptr;
};

// Calls a load or save member and tells whether it reported Success.
template <typename Call>
bool Succeeded(Call&& call)
{
    VARIANT_BOOL success = VARIANT_FALSE;
    const HRESULT hr = call(&success);
    return SUCCEEDED(hr) && success == VARIANT_TRUE;
}

// ---- Destinations --------------------------------------------------------------------

using SaveMember = HRESULT (STDMETHODCALLTYPE IImageFile::*)(SAFEARRAY**, BSTR, VARIANT_BOOL*);

struct Destination {
    const char* format;
    SaveMember save; // null for PAM, which this tool writes itself
};

const std::map<std::string, Destination>& Destinations()
{
    static const std::map<std::string, Destination> table = {
        {".bmp", {"BMP", &IImageFile::SaveAsBmp}},  {".gif", {"GIF", &IImageFile::SaveAsGif}},
        {".jpg", {"JPEG", &IImageFile::SaveAsJpeg}}, {".jpeg", {"JPEG", &IImageFile::SaveAsJpeg}},
        {".png", {"PNG", &IImageFile::SaveAsPng}},  {".tif", {"TIFF", &IImageFile::SaveAsTiff}},
        {".tiff", {"TIFF", &IImageFile::SaveAsTiff}}, {".wmf", {"WMF", &IImageFile::SaveAsWmf}},
        {".emf", {"EMF", &IImageFile::SaveAsEmf}},  {".pcx", {"PCX", &IImageFile::SaveAsPcx}},
        {".tga", {"TGA", &IImageFile::SaveAsTga}},  {".ras", {"Sun Raster", &IImageFile::SaveAsRas}},
        {".sun", {"Sun Raster", &IImageFile::SaveAsRas}}, {".jp2", {"JPEG 2000", &IImageFile::SaveAsJ2k}},
        {".j2k", {"JPEG 2000", &IImageFile::SaveAsJ2k}}, {".pam", {"PAM", nullptr}},
    };
    return table;
}

const char* const kKnownExtensions = ".bmp .gif .jpg .jpeg .png .tif .tiff .wmf .emf .pcx .tga .ras .sun .jp2 .j2k .pam";

const Destination& DestinationFor(const std::string& name)
{
    std::string extension = std::filesystem::path(name).extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const auto found = Destinations().find(extension);
    if (found == Destinations().end())
        Fail("unknown output type of " + name + "; known: " + kKnownExtensions, kUsage);
    return found->second;
}

void Save(const ImageFileObject& object, const Destination& destination, SAFEARRAY* image, const std::string& name)
{
    bool written = false;
    if (!destination.save) {
        written = imagefile_cli::WritePam(image, name);
    } else {
        const Bstr path(PathOf(name));
        written = Succeeded([&](VARIANT_BOOL* success) { return ((*object).*destination.save)(&image, path.get(), success); });
    }
    if (!written)
        Fail("cannot write " + name + ": saving as " + destination.format + " failed");
}

// ---- Sources -------------------------------------------------------------------------

// Netpbm files are read here; everything else goes to LoadImage (or LoadFrame).
ImageVariable Load(const ImageFileObject& object, const std::string& name, std::optional<int> frame)
{
    std::error_code error;
    if (!std::filesystem::exists(std::filesystem::path(name), error))
        Fail("cannot load " + name + ": no such file");
    ImageVariable image;
    orvik::InputFile input(name);
    if (imagefile_cli::LooksLikeNetpbm(input.ReadStart(3))) {
        if (frame.value_or(0) != 0)
            Fail("cannot load " + name + ": a netpbm file has only frame 0");
        const auto bytes = input.ReadAll();
        if (!bytes)
            Fail("cannot load " + name + ": cannot read the file");
        std::string why;
        image.reset(imagefile_cli::ReadNetpbm(*bytes, why));
        if (!image.get())
            Fail("cannot load " + name + ": " + why);
        return image;
    }
    input.Close();
    const Bstr path(PathOf(name));
    const bool loaded = Succeeded([&](VARIANT_BOOL* success) {
        return frame ? object->LoadFrame(path.get(), *frame, image.out(), success)
                     : object->LoadImage(path.get(), image.out(), success);
    });
    if (!loaded)
        Fail("cannot load " + name + (frame ? ": no frame " + std::to_string(*frame) + " or not a readable image"
                                            : std::string(": not a readable image")));
    return image;
}

// ---- Commands ------------------------------------------------------------------------

struct ConvertOptions {
    std::vector<std::string> files;
    std::optional<int> frame;
    std::optional<int> jpegQuality;
    std::optional<int> tiffCompression;
    std::optional<int> tiffMultipaged;
    std::optional<int> bitmapType;
    std::optional<std::string> title, description, dateTime, author, copyright, make, model, dpi;
};

void Apply(HRESULT hr, const char* option)
{
    if (FAILED(hr))
        Fail(std::string("the value of ") + option + " is refused", kUsage);
}

// "X" or "X,Y", both positive numbers.
std::pair<double, double> ParseDpi(const std::string& text)
{
    const std::size_t comma = text.find(',');
    auto number = [&text](const std::string& part) {
        std::size_t used = 0;
        double value = 0;
        try {
            value = std::stod(part, &used);
        } catch (...) {
            used = 0;
        }
        if (used == 0 || used != part.size() || !(value > 0))
            Fail("--dpi wants X or X,Y (positive numbers), not " + text, kUsage);
        return value;
    };
    const double x = number(text.substr(0, comma));
    return {x, comma == std::string::npos ? x : number(text.substr(comma + 1))};
}

void ApplyOptions(const ImageFileObject& object, const ConvertOptions& options)
{
    if (options.jpegQuality)
        Apply(object->put_JpegQuality(*options.jpegQuality), "--jpeg-quality");
    if (options.tiffCompression)
        Apply(object->put_TiffCompression(*options.tiffCompression), "--tiff-compression");
    if (options.tiffMultipaged)
        Apply(object->put_TiffMultipaged(static_cast<VARIANT_BOOL>(*options.tiffMultipaged)), "--tiff-multipaged");
    if (options.bitmapType)
        Apply(object->put_BitmapType(*options.bitmapType), "--bitmap-type");
    using TextMember = HRESULT (STDMETHODCALLTYPE IImageFile::*)(BSTR);
    const std::pair<const std::optional<std::string>*, std::pair<TextMember, const char*>> texts[] = {
        {&options.title, {&IImageFile::put_InfoTitle, "--title"}},
        {&options.description, {&IImageFile::put_InfoDescription, "--description"}},
        {&options.dateTime, {&IImageFile::put_InfoDateTime, "--datetime"}},
        {&options.author, {&IImageFile::put_InfoAuthor, "--author"}},
        {&options.copyright, {&IImageFile::put_InfoCopyright, "--copyright"}},
        {&options.make, {&IImageFile::put_InfoEquipmentType, "--make"}},
        {&options.model, {&IImageFile::put_InfoEquipmentModel, "--model"}},
    };
    for (const auto& [value, member] : texts)
        if (*value)
            Apply(((*object).*member.first)(Bstr(**value).get()), member.second);
    if (options.dpi) {
        const auto [x, y] = ParseDpi(*options.dpi);
        Apply(object->put_InfoHorizontalResolution(x), "--dpi");
        Apply(object->put_InfoVerticalResolution(y), "--dpi");
    }
}

void Convert(const ConvertOptions& options)
{
    if (options.files.size() < 2)
        Fail("convert needs at least one input and an output", kUsage);
    const std::string& output = options.files.back();
    const std::vector<std::string> inputs(options.files.begin(), options.files.end() - 1);
    const Destination& destination = DestinationFor(output);
    const bool pages = inputs.size() > 1;
    if (pages && destination.save != &IImageFile::SaveAsTiff)
        Fail("several inputs make a multi-page file: the output must be .tif or .tiff", kUsage);

    const ImageFileObject object;
    // Every input is loaded before anything is written: a bad page leaves no file behind.
    // A load through the imaging engine replaces the metadata properties, so the first
    // input is loaded last (its metadata is the output's) and the options come after.
    std::vector<ImageVariable> images(inputs.size());
    for (std::size_t i = inputs.size(); i-- > 0;)
        images[i] = Load(object, inputs[i], options.frame);
    ApplyOptions(object, options);
    if (!pages) {
        Save(object, destination, images.front().get(), output);
        return;
    }
    Apply(object->put_TiffMultipaged(VARIANT_TRUE), "--tiff-multipaged");
    Save(object, destination, images.front().get(), output);
    for (std::size_t i = 1; i < images.size(); ++i) {
        SAFEARRAY* page = images[i].get();
        const VARIANT_BOOL last = i + 1 == images.size() ? VARIANT_TRUE : VARIANT_FALSE;
        if (!Succeeded([&](VARIANT_BOOL* success) { return object->SaveFrame(&page, last, success); }))
            Fail("cannot write " + output + ": adding page " + std::to_string(i + 1) + " (" + inputs[i] + ") failed");
    }
}

// Keeps each value on its line.
std::string OneLine(const std::string& text)
{
    std::string line;
    for (char c : text) {
        if (c == '\n')
            line += "\\n";
        else if (c == '\r')
            line += "\\r";
        else if (c == '\\')
            line += "\\\\";
        else
            line += c;
    }
    return line;
}

void Info(const std::string& name)
{
    const ImageFileObject object;
    const ImageVariable image = Load(object, name, std::nullopt);
    SAFEARRAY* array = image.get();
    LONG channels = 0;
    LONG width = 0;
    LONG height = 0;
    orvik::InspectImageArray(&array, &channels, &width, &height);
    LONG frames = 0;
    const Bstr path(PathOf(name));
    object->GetFrameCount(path.get(), &frames);
    std::cout << "width: " << width << "\nheight: " << height << "\nframes: " << frames << "\n";

    using TextGetter = HRESULT (STDMETHODCALLTYPE IImageFile::*)(BSTR*);
    const std::pair<const char*, TextGetter> texts[] = {
        {"title", &IImageFile::get_InfoTitle},         {"description", &IImageFile::get_InfoDescription},
        {"datetime", &IImageFile::get_InfoDateTime},   {"author", &IImageFile::get_InfoAuthor},
        {"copyright", &IImageFile::get_InfoCopyright}, {"make", &IImageFile::get_InfoEquipmentType},
        {"model", &IImageFile::get_InfoEquipmentModel},
    };
    for (const auto& [key, getter] : texts) {
        Bstr value;
        ((*object).*getter)(value.out());
        std::cout << key << ": " << OneLine(value.narrow()) << "\n";
    }
    double horizontal = 0;
    double vertical = 0;
    object->get_InfoHorizontalResolution(&horizontal);
    object->get_InfoVerticalResolution(&vertical);
    std::cout << "horizontal-resolution: " << horizontal << "\nvertical-resolution: " << vertical << "\n";
}

void Screenshot(const std::string& output)
{
    const Destination& destination = DestinationFor(output);
    const ImageFileObject object;
    ImageVariable image;
    if (!Succeeded([&](VARIANT_BOOL* success) { return object->LoadScreenshot(image.out(), success); }))
        Fail("cannot capture the screen");
    Save(object, destination, image.get(), output);
}

} // namespace

int main(int argc, char** argv)
{
    CLI::App app{"imagefile: converts pictures between formats, shows what a picture file holds, and captures the "
                 "screen.",
                 "imagefile"};
    app.require_subcommand(1);
    app.footer("Output types: " + std::string(kKnownExtensions) +
               "\nNetpbm inputs (P5, P6, P7) are read directly; .pam output keeps the exact pixels and alpha.");

    ConvertOptions convert;
    CLI::App* convertCommand = app.add_subcommand("convert", "load IN (several: pages of a TIFF output) and save OUT");
    convertCommand->add_option("files", convert.files, "IN... OUT")->required()->expected(-2);
    convertCommand->add_option("--frame", convert.frame, "load frame N (TIFF page, GIF frame)")->check(CLI::NonNegativeNumber);
    convertCommand->add_option("--jpeg-quality", convert.jpegQuality, "JPEG quality (JPEG 2000: rate)");
    convertCommand->add_option("--tiff-compression", convert.tiffCompression, "TIFF compression");
    convertCommand->add_option("--tiff-multipaged", convert.tiffMultipaged, "TIFF multi-page mode (-1 on)");
    convertCommand->add_option("--bitmap-type", convert.bitmapType, "BMP colour depth type 0-6");
    convertCommand->add_option("--title", convert.title, "title metadata");
    convertCommand->add_option("--description", convert.description, "description metadata");
    convertCommand->add_option("--datetime", convert.dateTime, "date and time metadata");
    convertCommand->add_option("--author", convert.author, "author metadata");
    convertCommand->add_option("--copyright", convert.copyright, "copyright metadata");
    convertCommand->add_option("--make", convert.make, "equipment make metadata");
    convertCommand->add_option("--model", convert.model, "equipment model metadata");
    convertCommand->add_option("--dpi", convert.dpi, "resolution X[,Y] in dots per inch");

    std::string infoFile;
    CLI::App* infoCommand = app.add_subcommand("info", "print size, frames and metadata of FILE as key: value lines");
    infoCommand->add_option("FILE", infoFile)->required();

    std::string screenshotFile;
    CLI::App* screenshotCommand = app.add_subcommand("screenshot", "capture the primary display into OUT");
    screenshotCommand->add_option("OUT", screenshotFile)->required();

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e); // the help of the command that asked
    } catch (const CLI::ParseError& e) {
        std::cerr << "imagefile: " << e.what() << "\n" << kUsageLine << "\n";
        return kUsage;
    }

    try {
        if (convertCommand->parsed())
            Convert(convert);
        else if (infoCommand->parsed())
            Info(infoFile);
        else if (screenshotCommand->parsed())
            Screenshot(screenshotFile);
        return 0;
    } catch (const CommandError& e) {
        std::cerr << "imagefile: " << e.message << "\n";
        if (e.status == kUsage)
            std::cerr << kUsageLine << "\n";
        return e.status;
    } catch (const std::exception& e) {
        std::cerr << "imagefile: " << e.what() << "\n";
        return kFailed;
    }
}
