// The options of a conversion, from the component's save option table: each option's
// flags, its values (numbers within a range, or names), and the property it sets before
// the save.
#pragma once

#include "cli/destinations.h"
#include "cli/interface.h"
#include "generated/save_tables.h"

#include <CLI/CLI.hpp>

#include <array>
#include <iterator>
#include <optional>
#include <string>

namespace imagefile_cli {

// The option values a conversion was given, one slot per row of the option tables; unset
// ones leave the property's default.
struct SaveSettings {
    std::array<std::optional<LONG>, std::size(orvik::tables::kNumberOptions)> numbers;
    std::array<std::optional<std::string>, std::size(orvik::tables::kTextOptions)> texts;
    std::array<std::optional<std::string>, std::size(orvik::tables::kResolutionOptions)> resolutions;
};

// Registers every save option of the table on the command, storing into settings.
void AddSaveOptions(CLI::App& command, SaveSettings& settings);

// A usage error for a metadata option given for an output type that keeps no such
// metadata (texts for BMP, anything for GIF), rather than its being dropped unsaid.
void CheckMetadataApplies(const SaveSettings& settings, const Destination& destination);

// A usage error for a resolution that is no X[,Y] (before anything is loaded).
void CheckResolutions(const SaveSettings& settings);

// Sets the number options, given or the command's own defaults, before a load: some change
// what the load does (alpha, orientation).
void ApplyNumberOptions(const ImageFileObject& object, const SaveSettings& settings);

// Sets the object's properties from the settings (after the loads, whose metadata they
// override).
void ApplySaveOptions(const ImageFileObject& object, const SaveSettings& settings);

// Sets the metadata properties back to their defaults (empty texts, resolution -1), so
// that an object reused for another file keeps nothing of the last one's.
void ResetMetadata(const ImageFileObject& object);

// "--jpeg-quality, metadata, ..." for the options that apply to the writers.
std::string OptionNames(orvik::tables::WriterSet writers);

} // namespace imagefile_cli
