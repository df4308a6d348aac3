// imagefile: converts pictures, prints what a file holds and captures the screen, all
// through IImageFile, as any script would.
#include "cli/batch.h"
#include "cli/conversion.h"
#include "cli/destinations.h"
#include "cli/interface.h"
#include "cli/netpbm.h"
#include "cli/save_options.h"
#include "cli/standard_streams.h"
#include "base/sizes.h"
#include "kernel/file_service.h"

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace imagefile_cli {
namespace {

// Printed by main after the message, and only for failures whose status is kUsage; a file that
// cannot be loaded or saved gives the message alone.
constexpr const char* kUsageLine =
    "usage: imagefile convert IN... OUT [options] | convert --to EXT [options] PATH... | info [--json] FILE... |\n"
    "       screenshot OUT (--help for more)";
// RefuseUnknownCommand turns away a first word that is not listed here before CLI11 sees it, so
// each add_subcommand name in Run must appear here too.
constexpr const char* kCommands[] = {"convert", "info", "screenshot"};

// ---- Commands ------------------------------------------------------------------------

struct ConvertOptions {
    // As typed: for a plain convert the last entry is the output, while with --to each entry is a
    // PATH to convert.
    std::vector<std::string> files;
    std::string format;
    ConversionOptions conversion;
    BatchOptions batch;
};

// OUT with -N before its extension: out.png gives out-0.png, out-1.png, ...
std::string FrameOutput(const std::string& output, LONG frame)
{
    // Only the last extension moves behind the number: dir/scan.v2.tif with frame 3 gives
    // dir/scan.v2-3.tif, and a name without an extension just ends in -3.
    const std::filesystem::path path(output);
    return (path.parent_path() / (path.stem().string() + "-" + std::to_string(frame) + path.extension().string()))
        .string();
}

// Every page or frame of the input into OUT-0, OUT-1, ...
void ConvertEveryFrame(const std::string& input, const Destination& destination, const std::string& output,
                       const ConversionOptions& options)
{
    if (output == kStandardStream)
        Fail("--frame all writes a file for each frame: name the output, not -", kUsage);
    const ImageFileObject object;
    LONG frames = 0;
    // The result is not checked. If the count stays 0, the loop below still makes one pass, for
    // frame 0, and leaves it to ConvertFile to deal with the input.
    object->GetFrameCount(Bstr(PathText(input)).get(), &frames);
    // A copy, because kAllFrames is a marker and not a frame: each pass puts a real number in its
    // place before ConvertFile sees the options.
    ConversionOptions one = options;
    for (LONG frame = 0; frame < std::max(frames, LONG{1}); ++frame) {
        one.frame = frame;
        ConvertFile(object, input, destination, FrameOutput(output, frame), one);
    }
}

// Takes one of three ways: every frame of one input into numbered files, one input into one
// output, or several inputs into the pages of one file. The checks on the output come before the
// first load, so a wrong command line costs no decoding.
void Convert(const ConvertOptions& options)
{
    // With a single name, that name would be taken as the output and the list of inputs would be
    // empty.
    if (options.files.size() < 2)
        Fail("convert needs at least one input and an output (or --to EXT for a batch)", kUsage);
    const std::string& output = options.files.back();
    const std::vector<std::string> inputs(options.files.begin(), options.files.end() - 1);
    const Destination& destination = DestinationOf(output, options.format);
    CheckMetadataApplies(options.conversion.settings, destination);
    // Must be settled before the other two ways, which pass the frame on as it is.
    if (options.conversion.frame == kAllFrames) {
        // Output names are built from OUT and the frame number alone, so a second input would
        // produce the same names as the first.
        if (inputs.size() != 1)
            Fail("--frame all takes one input", kUsage);
        ConvertEveryFrame(inputs.front(), destination, output, options.conversion);
        return;
    }
    if (inputs.size() == 1) {
        const ImageFileObject object;
        ConvertFile(object, inputs.front(), destination, output, options.conversion);
        return;
    }
    if (!destination.pages)
        Fail("several inputs make a multi-page file: the output must be .tif or .tiff", kUsage);
    // Later pages are added by SaveFrame after Save has written the first one, so the output has
    // to be a file that can be added to.
    if (output == kStandardStream)
        Fail("several inputs make a multi-page file: name a file for it, not -", kUsage);

    // One object does all the loads and saves here, because the metadata it keeps from the last
    // load goes into the output.
    const ImageFileObject object;
    ApplyPixelLimit(object, options.conversion.maxPixels);
    // Every input is loaded before anything is written: a bad page leaves no file behind.
    // A load through the imaging engine replaces the metadata properties, so the first
    // input is loaded last (its metadata is the output's) and the options come after.
    std::vector<ImageVariable> images(inputs.size());
    ApplyNumberOptions(object, options.conversion.settings);
    // The index is tested before it is lowered, so three inputs load as 2, 1, 0 and the unsigned
    // index is not used after it wraps. All the decoded pages are held in memory together until
    // the function ends.
    for (std::size_t i = inputs.size(); i-- > 0;)
        images[i] = Load(object, inputs[i], options.conversion.frame);
    ApplySaveOptions(object, options.conversion.settings);
    if (FAILED(object->put_TiffMultipaged(VARIANT_TRUE)))
        Fail("the object refuses multi-page TIFF files");
    // Starts the file with the first page. SaveFrame takes no file name, so it relies on this save
    // having come just before it on the same object.
    Save(object, destination, images.front().get(), output);
    for (std::size_t i = 1; i < images.size(); ++i) {
        // SaveFrame wants the address of an array pointer; it gets that of a local copy, and
        // images[i] goes on owning the array.
        SAFEARRAY* page = images[i].get();
        // Marks the final page only: with three inputs, i = 1 passes VARIANT_FALSE and i = 2
        // passes VARIANT_TRUE.
        const VARIANT_BOOL last = i + 1 == images.size() ? VARIANT_TRUE : VARIANT_FALSE;
        if (!Succeeded([&](VARIANT_BOOL* success) { return object->SaveFrame(&page, last, success); }))
            Fail("cannot write " + output, "adding page " + std::to_string(i + 1) + " (" + inputs[i] +
                                               ") failed: " + object.LastFailureReason());
    }
}

// Returns the exit status. A batch supplies its own, while a plain conversion reports failure by
// throwing CommandError, so coming back from Convert means 0.
int RunConvert(const ConvertOptions& options, bool batch)
{
    CheckResolutions(options.conversion.settings);
    if (batch && options.conversion.frame == kAllFrames)
        Fail("--frame all is for one input, not a batch", kUsage);
    if (batch)
        return ConvertBatch(options.files, options.batch, options.conversion);
    Convert(options);
    return 0;
}

// Keeps each value on its line.
std::string OneLine(const std::string& text)
{
    std::string line;
    for (char c : text) {
        // The backslash is escaped as well, so the result can be read back: a real line break
        // prints as \n, and a backslash followed by n in the text prints as \\n.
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

// What info prints of one file.
struct FileFacts {
    LONG width = 0;
    LONG height = 0;
    // ReadHeaders does not set this for a netpbm file, which therefore counts as one frame.
    LONG frames = 1;
    std::string format;
    LONG bitsPerSample = 8;
    bool hasAlpha = false;
    LONG orientation = 1;
    std::string colorProfile;
    // In printing order. The keys point to string literals, so they stay valid after ReadFacts has
    // returned.
    std::vector<std::pair<const char*, std::string>> texts;
    double horizontalResolution = 0;
    double verticalResolution = 0;
};

// A netpbm file's size from its header (the command reads these itself), anything else's
// headers through ReadInfo.
void ReadHeaders(const ImageFileObject& object, const std::string& name, const std::string& shown, FileFacts& facts)
{
    // Three bytes are all that NetpbmFormat looks at: P, a digit and a white-space byte. The file
    // is closed again before PictureSize or ReadInfo is given its name.
    orvik::InputFile input(name);
    const std::string netpbm = NetpbmFormat(input.ReadStart(3));
    input.Close();
    if (!netpbm.empty()) {
        const ImageShape size = PictureSize(object, name, shown);
        facts.width = size.width;
        facts.height = size.height;
        facts.format = netpbm;
        return;
    }
    if (!Succeeded([&](VARIANT_BOOL* success) { return object->ReadInfo(Bstr(PathText(name)).get(), success); }))
        Fail("cannot load " + shown, object.LastFailureReason());
    Bstr format;
    Bstr profile;
    VARIANT_BOOL alpha = VARIANT_FALSE;
    // The getters report what the ReadInfo call above found, so they must follow it. Their results
    // are not checked; a field that a getter leaves alone keeps its FileFacts default.
    object->get_InfoWidth(&facts.width);
    object->get_InfoHeight(&facts.height);
    object->get_InfoFrameCount(&facts.frames);
    object->get_InfoFormat(format.out());
    object->get_InfoBitsPerSample(&facts.bitsPerSample);
    object->get_InfoHasAlpha(&alpha);
    object->get_InfoOrientation(&facts.orientation);
    object->get_InfoColorProfile(profile.out());
    facts.format = format.narrow();
    // VARIANT_TRUE is -1, not 1, so the test is against VARIANT_FALSE.
    facts.hasAlpha = alpha != VARIANT_FALSE;
    facts.colorProfile = profile.narrow();
}

// The file is opened as name but called shown in messages; the two differ for piped input, where
// name is a scratch file and shown is what the user typed.
FileFacts ReadFacts(const ImageFileObject& object, const std::string& name, const std::string& shown)
{
    // Only what this file holds is shown, whatever the object read before.
    ResetMetadata(object);
    FileFacts facts;
    ReadHeaders(object, name, shown, facts);
    using TextGetter = HRESULT (STDMETHODCALLTYPE IImageFile::*)(BSTR*);
    // The order of the rows is the order of the output, both as lines and as JSON, so a new text
    // needs only a row here.
    const std::pair<const char*, TextGetter> texts[] = {
        {"title", &IImageFile::get_InfoTitle},         {"description", &IImageFile::get_InfoDescription},
        {"datetime", &IImageFile::get_InfoDateTime},   {"author", &IImageFile::get_InfoAuthor},
        {"copyright", &IImageFile::get_InfoCopyright}, {"make", &IImageFile::get_InfoEquipmentType},
        {"model", &IImageFile::get_InfoEquipmentModel},
    };
    for (const auto& [key, getter] : texts) {
        Bstr value;
        ((*object).*getter)(value.out());
        facts.texts.emplace_back(key, value.narrow());
    }
    object->get_InfoHorizontalResolution(&facts.horizontalResolution);
    object->get_InfoVerticalResolution(&facts.verticalResolution);
    return facts;
}

// The keys and their order match those of FactsAsJson; a change to one belongs in the other as
// well. The path is left to Info, which knows whether there are several files.
void PrintFacts(const FileFacts& facts)
{
    std::cout << "width: " << facts.width << "\nheight: " << facts.height << "\nframes: " << facts.frames
              << "\nformat: " << facts.format << "\nbits-per-sample: " << facts.bitsPerSample
              << "\nhas-alpha: " << (facts.hasAlpha ? "true" : "false") << "\norientation: " << facts.orientation
              << "\ncolor-profile: " << OneLine(facts.colorProfile) << "\n";
    for (const auto& [key, value] : facts.texts)
        std::cout << key << ": " << OneLine(value) << "\n";
    // The stream's default of six significant digits applies, so 299.9994 prints as 299.999; JSON
    // keeps the full value.
    std::cout << "horizontal-resolution: " << facts.horizontalResolution
              << "\nvertical-resolution: " << facts.verticalResolution << "\n";
}

nlohmann::ordered_json FactsAsJson(const std::string& name, const FileFacts& facts)
{
    // nlohmann::json makes an object of a braced list only when each element is a pair that starts
    // with a string; otherwise this would become an array. The ordered type keeps the keys as
    // listed.
    nlohmann::ordered_json entry = {{"path", name},
                            {"width", facts.width},
                            {"height", facts.height},
                            {"frames", facts.frames},
                            {"format", facts.format},
                            {"bits-per-sample", facts.bitsPerSample},
                            {"has-alpha", facts.hasAlpha},
                            {"orientation", facts.orientation},
                            {"color-profile", facts.colorProfile}};
    for (const auto& [key, value] : facts.texts)
        entry[key] = value; // bytes that are not UTF-8 are replaced when printed
    entry["horizontal-resolution"] = facts.horizontalResolution;
    entry["vertical-resolution"] = facts.verticalResolution;
    return entry;
}

struct InfoOptions {
    std::vector<std::string> files;
    bool json = false;
    std::optional<LONG> maxPixels;
};

// One block per file (a blank line between), or one JSON array; a file that fails is
// reported and the others still printed, and the status says that one failed.
int Info(const InfoOptions& options)
{
    // Set to kFailed by a failing file and not cleared by a later good one.
    int status = 0;
    nlohmann::ordered_json entries = nlohmann::ordered_json::array();
    const ImageFileObject object;
    ApplyPixelLimit(object, options.maxPixels);
    for (std::size_t i = 0; i < options.files.size(); ++i) {
        const std::string& name = options.files[i];
        // Only a CommandError is confined to its file. Another exception leaves the loop and ends
        // the command in main, and the JSON collected so far is not printed.
        try {
            // Piped bytes become a file, so that the frames can be counted too.
            std::optional<ScratchFile> piped;
            if (name == kStandardStream) {
                piped.emplace("");
                if (!piped->Write(ReadStandardInput()))
                    Fail("cannot load -", "cannot write a scratch file");
            }
            // The scratch file object lives until the end of the try block, so its name holds for
            // the whole read.
            const FileFacts facts = ReadFacts(object, piped ? piped->name() : name, name);
            if (options.json) {
                entries.push_back(FactsAsJson(name, facts));
                continue;
            }
            // Comes after ReadFacts, so a file that fails leaves no heading on standard output.
            if (options.files.size() > 1)
                std::cout << (i > 0 ? "\n" : "") << "path: " << OneLine(name) << "\n";
            PrintFacts(facts);
        } catch (const CommandError& e) {
            status = kFailed;
            if (options.json)
                entries.push_back({{"path", name}, {"error", e.reason}});
            else
                std::cerr << "imagefile: " << e.what() << "\n";
        }
    }
    // The default handler of dump throws on bytes that are not UTF-8, which would lose the whole
    // array for one odd name or text; replace writes U+FFFD for them.
    if (options.json)
        std::cout << entries.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << "\n";
    return status;
}

void Screenshot(const std::string& output)
{
    // Looked up first, so that an output type that cannot be written is found before the screen is
    // captured.
    const Destination& destination = DestinationFor(output);
    const ImageFileObject object;
    ImageVariable image;
    if (!Succeeded([&](VARIANT_BOOL* success) { return object->LoadScreenshot(image.out(), success); }))
        Fail("cannot capture the screen");
    Save(object, destination, image.get(), output);
}

// CLI11 says only that a subcommand is required when the first word names none.
void RefuseUnknownCommand(int argc, char** argv)
{
    // Options such as --help, an empty word and a missing one are left to CLI11. The count is
    // tested first because argv[1] is null when there are no arguments.
    if (argc < 2 || argv[1][0] == '-' || argv[1][0] == '\0')
        return;
    const std::string word = argv[1];
    for (const char* command : kCommands)
        if (word == command)
            return;
    Fail("unknown command " + word + "; the commands are convert, info and screenshot", kUsage);
}

// --max-pixels N; without it, ORVIK_MAX_PIXELS when set.
void AddMaxPixels(CLI::App& command, std::optional<LONG>& maxPixels)
{
    command
        .add_option("--max-pixels", maxPixels,
                    "refuse pictures of more than N pixels from their headers (default: $ORVIK_MAX_PIXELS, else " +
                        std::to_string(orvik::kMaxImageArrayPixels) + ", what an Image array holds)")
        ->envname("ORVIK_MAX_PIXELS")
        ->check(CLI::Range(LONG{1}, static_cast<LONG>(orvik::kMaxImageArrayPixels)));
}

// A CLI11 validator returns an empty string to accept a value and an error message to refuse it.
// This one also rewrites "all" to the number of kAllFrames, so that the option can be stored as a
// LONG.
CLI::Validator FrameNumber()
{
    return CLI::Validator(
        [](std::string& value) -> std::string {
            if (value == "all") {
                value = std::to_string(kAllFrames);
                return {};
            }
            // The digit and length tests come first so that stoll cannot throw: ten digits reach
            // at most 9999999999, which fits a long long. Then 2147483647 passes and 2147483648 is
            // refused; -1 already fails on its minus sign.
            if (value.empty() || value.find_first_not_of("0123456789") != std::string::npos || value.size() > 10 ||
                std::stoll(value) > 0x7FFFFFFF)
                return "wants a frame number (0 for the first), not " + value;
            return {};
        },
        "N|all");
}

int Run(int argc, char** argv)
{
    CLI::App app{"imagefile: converts pictures between formats, shows what a picture file holds, and captures the "
                 "screen.",
                 "imagefile"};
    // Exactly one subcommand, so at most one branch at the end of Run applies.
    app.require_subcommand(1);
    app.set_version_flag("--version", std::string("imagefile ") + IMAGEFILE_VERSION + "\nbuilt on " + IMAGEFILE_LIBRARIES);
    app.footer("Output types, by extension (options that apply):\n" + DestinationHelp() +
               "Netpbm inputs (P5, P6, P7) are read directly.");

    // CLI11 keeps references to these variables and fills them during parse, so they must outlive
    // it; the same goes for info and screenshotFile.
    ConvertOptions convert;
    CLI::App* convertCommand = app.add_subcommand(
        "convert", "load IN (several: pages of a TIFF output) and save OUT;\n"
                   "with --to EXT, convert every file of the PATHs (folders expanded) into EXT files");
    // Takes any number of names. The minimum of two is left to Convert, because a batch may have a
    // single PATH.
    convertCommand->add_option("files", convert.files, "IN... OUT, or the PATHs of a batch")->required()->expected(-1);
    // Must be transform and not check: CLI11 drops the changes that a check makes to the value,
    // and "all" would then fail to convert to a number.
    convertCommand->add_option("--frame", convert.conversion.frame, "load frame N (TIFF page, GIF or WebP frame); all: every frame into OUT-0, OUT-1, ...")
        ->transform(FrameNumber());
    AddMaxPixels(*convertCommand, convert.conversion.maxPixels);
    AddSaveOptions(*convertCommand, convert.conversion.settings);
    // Accepts png and .png alike by looking up the made-up name output.png. The empty test comes
    // first because the first character is read next.
    const auto knownType = [](const std::string& value) {
        return !value.empty() && FindDestination("output" + std::string(value[0] == '.' ? "" : ".") + value)
                   ? std::string()
                   : "wants one of " + KnownExtensions();
    };
    convertCommand->add_option("--format", convert.format, "the output type when OUT is - or names none (default pam)")
        ->check(knownType);
    // Kept to tell a batch from a plain conversion after parsing: --to was given when its count is
    // above 0.
    const CLI::Option* to = AddBatchOptions(*convertCommand, convert.batch, knownType);

    InfoOptions info;
    CLI::App* infoCommand =
        app.add_subcommand("info", "print size, frames, format and metadata of each FILE from its headers as key: value "
                                   "lines, or as JSON");
    infoCommand->add_option("FILE", info.files, "FILE...")->required();
    infoCommand->add_flag("--json", info.json, "one JSON array of objects (an \"error\" for a file that fails)");
    AddMaxPixels(*infoCommand, info.maxPixels);

    std::string screenshotFile;
    CLI::App* screenshotCommand = app.add_subcommand("screenshot", "capture the primary display into OUT");
    screenshotCommand->add_option("OUT", screenshotFile)->required();

    try {
        RefuseUnknownCommand(argc, argv);
        app.parse(argc, argv);
    } catch (const CLI::Success& e) {
        // CLI::Success derives from CLI::ParseError, so this handler has to stand first, or asking
        // for help would count as a usage error.
        return app.exit(e); // --help (of the command that asked) or --version
    } catch (const CLI::ParseError& e) {
        // Rethrown so that main prints the usage line and returns kUsage instead of one of CLI11's
        // own exit codes.
        throw CommandError(e.what(), kUsage);
    }

    if (convertCommand->parsed())
        return RunConvert(convert, to->count() > 0);
    else if (infoCommand->parsed())
        return Info(info);
    else if (screenshotCommand->parsed())
        Screenshot(screenshotFile);
    return 0;
}

} // namespace
} // namespace imagefile_cli

int main(int argc, char** argv)
{
    using namespace imagefile_cli;
    try {
        // CommandError is itself a std::exception, so its handler stands first to keep its status;
        // anything else, such as a failed allocation, ends with kFailed.
        return Run(argc, argv);
    } catch (const CommandError& e) {
        std::cerr << "imagefile: " << e.what() << "\n";
        if (e.status == kUsage)
            std::cerr << kUsageLine << "\n";
        return e.status;
    } catch (const std::exception& e) {
        std::cerr << "imagefile: " << e.what() << "\n";
        return kFailed;
    }
}
