// The options of a conversion, as one table: each option's flags, its values (numbers
// within a range, or names), and the property it sets before the save.
#pragma once

#include "cli/interface.h"

#include <CLI/CLI.hpp>

#include <array>
#include <optional>
#include <string>

namespace imagefile_cli {

// What a save option belongs to, so that destinations can say which apply.
enum OptionGroup : unsigned {
    kJpegOptions = 1u << 0,
    kTiffOptions = 1u << 1,
    kBitmapOptions = 1u << 2,
    kMetadataOptions = 1u << 3,
};

inline constexpr std::size_t kNumberOptionCount = 4;
inline constexpr std::size_t kTextOptionCount = 7;

// The option values a conversion was given; unset ones leave the property's default.
struct SaveSettings {
    std::array<std::optional<LONG>, kNumberOptionCount> numbers;
    std::array<std::optional<std::string>, kTextOptionCount> texts;
    std::optional<std::string> dpi;
};

// Registers every save option of the table on the command, storing into settings.
void AddSaveOptions(CLI::App& command, SaveSettings& settings);

// Sets the object's properties from the settings (after the loads, whose metadata they
// override).
void ApplySaveOptions(const ImageFileObject& object, const SaveSettings& settings);

// Sets the metadata properties back to their defaults (empty texts, resolution -1), so
// that an object reused for another file keeps nothing of the last one's.
void ResetMetadata(const ImageFileObject& object);

// "X" or "X,Y", numbers that every writer records (1 to 1000000); a usage error otherwise.
std::pair<double, double> ParseDpi(const std::string& text);

// "--jpeg-quality, --title, ..." for the options of the groups.
std::string OptionNames(unsigned groups);

} // namespace imagefile_cli
