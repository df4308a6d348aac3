#include "cli/save_options.h"

#include <initializer_list>
#include <limits>
#include <span>

namespace imagefile_cli {
namespace {

struct NamedValue {
    const char* name;
    LONG value;
};

struct NumberOption {
    const char* flags; // CLI11 names; the first long one names the option
    const char* help;
    OptionGroup group;
    LONG minimum;
    LONG maximum;
    std::span<const NamedValue> names;
    HRESULT (*put)(IImageFile&, LONG);
    // A flag that stands for one value, or null.
    const char* shorthand = nullptr;
    LONG shorthandValue = 0;
};

constexpr NamedValue kTiffCompressions[] = {{"none", 0}, {"lzw", 1}, {"rle", 2}, {"g3", 3}, {"g4", 4}};
constexpr NamedValue kBitmapTypes[] = {{"rgb32", 0},          {"rgb24", 1},        {"grey-lightness", 2},
                                       {"grey-luminance", 3}, {"grey-maximum", 4}, {"bw-threshold", 5},
                                       {"bw-dither", 6}};

const NumberOption kNumberOptions[kNumberOptionCount] = {
    {"-q,--jpeg-quality,--quality", "JPEG quality 0-100 (JPEG 2000: rate)", kJpegOptions, 0, 100, {},
     [](IImageFile& object, LONG value) { return object.put_JpegQuality(value); }},
    {"--tiff-compression", "TIFF compression", kTiffOptions, 0, 4, kTiffCompressions,
     [](IImageFile& object, LONG value) { return object.put_TiffCompression(value); }},
    {"--tiff-multipaged", "TIFF multi-page mode: -1 on, 0 off", kTiffOptions, -1, 0, {},
     [](IImageFile& object, LONG value) { return object.put_TiffMultipaged(static_cast<VARIANT_BOOL>(value)); },
     "--multipage", -1},
    {"--bitmap-type", "BMP colour depth", kBitmapOptions, 0, 6, kBitmapTypes,
     [](IImageFile& object, LONG value) { return object.put_BitmapType(value); }},
};

struct TextOption {
    const char* flag;
    const char* help;
    HRESULT (STDMETHODCALLTYPE IImageFile::*put)(BSTR);
};

const TextOption kTextOptions[kTextOptionCount] = {
    {"--title", "title metadata", &IImageFile::put_InfoTitle},
    {"--description", "description metadata", &IImageFile::put_InfoDescription},
    {"--datetime", "date and time metadata", &IImageFile::put_InfoDateTime},
    {"--author", "author metadata", &IImageFile::put_InfoAuthor},
    {"--copyright", "copyright metadata", &IImageFile::put_InfoCopyright},
    {"--make", "equipment make metadata", &IImageFile::put_InfoEquipmentType},
    {"--model", "equipment model metadata", &IImageFile::put_InfoEquipmentModel},
};

std::string LongName(const char* flags)
{
    const std::string all(flags);
    const std::size_t start = all.find("--");
    return all.substr(start, all.find(',', start) - start);
}

// What the value may be, for the help text and the messages.
std::string Accepted(const NumberOption& option)
{
    std::string text;
    for (const NamedValue& named : option.names)
        text += std::string(named.name) + "|";
    return text + std::to_string(option.minimum) + ".." + std::to_string(option.maximum);
}

std::optional<LONG> ParseLong(const std::string& text)
{
    std::size_t used = 0;
    long long value = 0;
    try {
        value = std::stoll(text, &used);
    } catch (...) {
        return std::nullopt;
    }
    if (used != text.size() || value < std::numeric_limits<LONG>::min() || value > std::numeric_limits<LONG>::max())
        return std::nullopt;
    return static_cast<LONG>(value);
}

// Turns a name into its number and checks the range; CLI11 reports a returned text as a
// usage error.
CLI::Validator ValuesOf(const NumberOption& option)
{
    return CLI::Validator(
        [&option](std::string& value) -> std::string {
            for (const NamedValue& named : option.names)
                if (value == named.name)
                    value = std::to_string(named.value);
            const std::optional<LONG> number = ParseLong(value);
            if (!number || *number < option.minimum || *number > option.maximum)
                return "wants " + Accepted(option) + ", not " + value;
            return {};
        },
        Accepted(option));
}

void Apply(HRESULT hr, const std::string& option)
{
    if (FAILED(hr))
        Fail("the value of " + option + " is refused", kUsage);
}

} // namespace

void AddSaveOptions(CLI::App& command, SaveSettings& settings)
{
    for (std::size_t i = 0; i < kNumberOptionCount; ++i) {
        const NumberOption& option = kNumberOptions[i];
        std::optional<LONG>& value = settings.numbers[i];
        command.add_option(option.flags, value, option.help)->transform(ValuesOf(option));
        if (option.shorthand)
            command.add_flag_callback(
                option.shorthand, [&value, &option] { value = option.shorthandValue; },
                "same as " + LongName(option.flags) + " " + std::to_string(option.shorthandValue));
    }
    for (std::size_t i = 0; i < kTextOptionCount; ++i)
        command.add_option(kTextOptions[i].flag, settings.texts[i], kTextOptions[i].help);
    command.add_option("--dpi", settings.dpi, "resolution X[,Y] in dots per inch, 1 to 1000000");
}

void ApplySaveOptions(const ImageFileObject& object, const SaveSettings& settings)
{
    for (std::size_t i = 0; i < kNumberOptionCount; ++i)
        if (settings.numbers[i])
            Apply(kNumberOptions[i].put(*object, *settings.numbers[i]), LongName(kNumberOptions[i].flags));
    for (std::size_t i = 0; i < kTextOptionCount; ++i)
        if (settings.texts[i])
            Apply(((*object).*kTextOptions[i].put)(Bstr(*settings.texts[i]).get()), kTextOptions[i].flag);
    if (settings.dpi) {
        const auto [x, y] = ParseDpi(*settings.dpi);
        Apply(object->put_InfoHorizontalResolution(x), "--dpi");
        Apply(object->put_InfoVerticalResolution(y), "--dpi");
    }
}

void ResetMetadata(const ImageFileObject& object)
{
    const Bstr empty("");
    for (const TextOption& option : kTextOptions)
        Apply(((*object).*option.put)(empty.get()), option.flag);
    Apply(object->put_InfoHorizontalResolution(-1), "--dpi");
    Apply(object->put_InfoVerticalResolution(-1), "--dpi");
}

std::pair<double, double> ParseDpi(const std::string& text)
{
    // Every writer records a resolution in this range as given; outside it some store 96.
    constexpr int kMinimum = 1;
    constexpr int kMaximum = 1000000;
    const std::size_t comma = text.find(',');
    auto number = [&text](const std::string& part) {
        std::size_t used = 0;
        double value = 0;
        try {
            value = std::stod(part, &used);
        } catch (...) {
            used = 0;
        }
        if (used == 0 || used != part.size() || !(value >= kMinimum && value <= kMaximum))
            Fail("--dpi wants X or X,Y (numbers from " + std::to_string(kMinimum) + " to " + std::to_string(kMaximum) +
                     "), not " + text,
                 kUsage);
        return value;
    };
    const double x = number(text.substr(0, comma));
    return {x, comma == std::string::npos ? x : number(text.substr(comma + 1))};
}

std::string OptionNames(unsigned groups)
{
    std::string names;
    auto add = [&names](const std::string& name) { names += (names.empty() ? "" : ", ") + name; };
    for (const NumberOption& option : kNumberOptions)
        if (option.group & groups)
            add(LongName(option.flags));
    if (groups & kMetadataOptions)
        add("metadata");
    return names;
}

} // namespace imagefile_cli
