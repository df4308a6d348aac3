/*
 * Connects the rows of the save option tables to command-line options and to property setters on
 * an image object. AddSaveOptions registers the options, so parsing fills the slots of a
 * SaveSettings, where slot i belongs to row i of its table. The checks then test those slots
 * against the destination and the allowed ranges without needing an image object. The apply
 * functions pass the stored values to the setters, and a failed HRESULT becomes a usage error
 * naming the option. Resolutions stay as text in their slots and are parsed both when checked and
 * when applied.
 */
#include "cli/save_options.h"

#include <iomanip>
#include <limits>
#include <sstream>

namespace imagefile_cli {
namespace {

using orvik::tables::kNumberOptions;
using orvik::tables::kResolutionOptions;
using orvik::tables::kTextOptions;
using orvik::tables::NamedValue;
using orvik::tables::NumberOption;
using orvik::tables::ResolutionOption;

// A limit as people write it: 1000000, 0.5.
std::string Number(double value)
{
    // The stream's default of six digits would print 1000000 as 1e+06; fifteen digits keep it
    // whole and still print 0.5 briefly.
    std::ostringstream text;
    text << std::setprecision(15) << value;
    return text.str();
}

// Cuts the long flag out of a comma-separated list, so "-q,--quality" gives "--quality". The list
// must contain "--", or substr throws. With no comma after it, the oversized count makes substr
// run to the end.
std::string LongName(const char* flags)
{
    const std::string all(flags);
    const std::size_t start = all.find("--");
    return all.substr(start, all.find(',', start) - start);
}

std::optional<LONG> ParseLong(const std::string& text)
{
    // stoll throws on text without a leading number and on overflow, and stops quietly at trailing
    // characters, so "75x" is caught by comparing used with the length. Parsing into the wider
    // type lets 3000000000 fail the range test instead of being cut down to a LONG.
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

// "default 75", or the name that stands for the default; the command's own where it sets one.
std::string DefaultText(const NumberOption& option)
{
    const LONG value = option.setByCallers ? option.callerValue : option.defaultValue;
    for (const NamedValue& named : option.names)
        if (named.value == value)
            return std::string("default ") + named.name;
    return "default " + std::to_string(value);
}

// Turns a name into its number and checks the range; CLI11 reports a returned text as a
// usage error.
CLI::Validator ValuesOf(const NumberOption& option)
{
    // The lambda keeps a reference to the option and runs during parsing, so the option must be a
    // lasting table row, not a temporary.
    return CLI::Validator(
        [&option](std::string& value) -> std::string {
            // The name is replaced in the caller's string itself, so the number is what transform
            // hands on for storing. Names then pass the same range check as typed numbers.
            for (const NamedValue& named : option.names)
                if (value == named.name)
                    value = std::to_string(named.value);
            const std::optional<LONG> number = ParseLong(value);
            if (!number || *number < option.minimum || *number > option.maximum)
                return std::string("wants ") + option.accepted + ", not " + value;
            return {};
        },
        option.accepted);
}

void Apply(HRESULT hr, const std::string& option)
{
    if (FAILED(hr))
        Fail("the value of " + option + " is refused", kUsage);
}

// "X" or "X,Y", numbers within the option's range; a usage error naming the option otherwise.
std::pair<double, double> ParseResolution(const std::string& text, const ResolutionOption& option)
{
    const std::size_t comma = text.find(',');
    auto number = [&](const std::string& part) {
        std::size_t used = 0;
        double value = 0;
        try {
            value = std::stod(part, &used);
        } catch (...) {
            // Zero marks a failed conversion. An empty part, as in "300,", has length zero too, so
            // the test below checks for zero separately.
            used = 0;
        }
        // The range test is negated as a whole because stod accepts "nan", for which both
        // comparisons are false.
        if (used == 0 || used != part.size() || !(value >= option.minimum && value <= option.maximum))
            Fail(std::string(option.flags) + " wants X or X,Y (numbers from " + Number(option.minimum) + " to " +
                     Number(option.maximum) + "), not " + text,
                 kUsage);
        return value;
    };
    const double x = number(text.substr(0, comma));
    // "300" gives 300 for both axes and "300,150" gives each its own. In "1,2,3" the second part
    // is "2,3", which is refused because stod stops at the comma.
    return {x, comma == std::string::npos ? x : number(text.substr(comma + 1))};
}

void SetResolution(const ImageFileObject& object, const ResolutionOption& option, double x, double y)
{
    Apply(((*object).*option.put[0])(x), option.flags);
    Apply(((*object).*option.put[1])(y), option.flags);
}

} // namespace

void ApplyNumberOptions(const ImageFileObject& object, const SaveSettings& settings)
{
    for (std::size_t i = 0; i < std::size(kNumberOptions); ++i) {
        const NumberOption& option = kNumberOptions[i];
        // A given value wins over the command's own; with neither, the setter is not called and
        // the property stays as it is.
        if (settings.numbers[i])
            Apply(option.put(*object, *settings.numbers[i]), LongName(option.flags));
        else if (option.setByCallers)
            Apply(option.put(*object, option.callerValue), LongName(option.flags));
    }
}

void AddSaveOptions(CLI::App& command, SaveSettings& settings)
{
    for (std::size_t i = 0; i < std::size(kNumberOptions); ++i) {
        const NumberOption& option = kNumberOptions[i];
        // The callbacks below write through this reference during parsing, so settings must
        // outlive the command's parse.
        std::optional<LONG>& value = settings.numbers[i];
        command.add_option(option.flags, value, std::string(option.help) + " (" + DefaultText(option) + ")")
            ->transform(ValuesOf(option));
        // A shorthand writes its table value into the same slot as the full option, without
        // passing through ValuesOf.
        for (const NamedValue& shorthand : option.shorthands)
            command.add_flag_callback(
                shorthand.name, [&value, &shorthand] { value = shorthand.value; },
                "same as " + LongName(option.flags) + " " + std::to_string(shorthand.value));
    }
    for (std::size_t i = 0; i < std::size(kTextOptions); ++i)
        command.add_option(kTextOptions[i].flags, settings.texts[i], kTextOptions[i].help);
    for (std::size_t i = 0; i < std::size(kResolutionOptions); ++i) {
        const ResolutionOption& option = kResolutionOptions[i];
        command.add_option(option.flags, settings.resolutions[i],
                           std::string(option.help) + ", " + Number(option.minimum) + " to " + Number(option.maximum));
    }
}

void CheckMetadataApplies(const SaveSettings& settings, const Destination& destination)
{
    if (!destination.writer)
        return; // PAM holds the pixels only, whatever was asked
    // The bit is the writer's position in kWriters, so the third entry gives 1 << 2 = 4. The
    // pointer must therefore point into that table.
    const orvik::tables::WriterSet bit = 1u << (destination.writer - orvik::tables::kWriters);
    const auto refuse = [&](const char* flags) {
        Fail(std::string(flags) + " does not apply to " + destination.format + " output, which keeps no such metadata",
             kUsage);
    };
    for (std::size_t i = 0; i < std::size(kTextOptions); ++i)
        if (settings.texts[i] && !(kTextOptions[i].writers & bit))
            refuse(kTextOptions[i].flags);
    for (std::size_t i = 0; i < std::size(kResolutionOptions); ++i)
        if (settings.resolutions[i] && !(kResolutionOptions[i].writers & bit))
            refuse(kResolutionOptions[i].flags);
}

void CheckResolutions(const SaveSettings& settings)
{
    for (std::size_t i = 0; i < std::size(kResolutionOptions); ++i)
        if (settings.resolutions[i])
            ParseResolution(*settings.resolutions[i], kResolutionOptions[i]);
}

void ApplySaveOptions(const ImageFileObject& object, const SaveSettings& settings)
{
    ApplyNumberOptions(object, settings);
    for (std::size_t i = 0; i < std::size(kTextOptions); ++i)
        if (settings.texts[i])
            Apply(((*object).*kTextOptions[i].put)(Bstr(*settings.texts[i]).get()), kTextOptions[i].flags);
    for (std::size_t i = 0; i < std::size(kResolutionOptions); ++i)
        if (settings.resolutions[i]) {
            const auto [x, y] = ParseResolution(*settings.resolutions[i], kResolutionOptions[i]);
            SetResolution(object, kResolutionOptions[i], x, y);
        }
}

void ResetMetadata(const ImageFileObject& object)
{
    const Bstr empty("");
    for (const auto& option : kTextOptions)
        Apply(((*object).*option.put)(empty.get()), option.flags);
    // The defaults go straight to the setters, past the range check that ParseResolution makes for
    // typed values. Number options are not touched here.
    for (const auto& option : kResolutionOptions)
        SetResolution(object, option, option.defaultValue, option.defaultValue);
}

std::string OptionNames(orvik::tables::WriterSet writers)
{
    // An option is listed when it applies to at least one writer in the set, not necessarily to
    // all of them. Text and resolution options share the single word "metadata".
    std::string names;
    auto add = [&names](const std::string& name) { names += (names.empty() ? "" : ", ") + name; };
    for (const NumberOption& option : kNumberOptions)
        if (option.writers & writers)
            add(LongName(option.flags));
    bool metadata = false;
    for (const auto& option : kTextOptions)
        metadata = metadata || (option.writers & writers);
    for (const auto& option : kResolutionOptions)
        metadata = metadata || (option.writers & writers);
    if (metadata)
        add("metadata");
    return names;
}

} // namespace imagefile_cli
