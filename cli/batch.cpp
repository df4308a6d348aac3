#include "cli/batch.h"

#include "kernel/kernel.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <thread>
#include <tuple>

namespace imagefile_cli {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Set by SIGINT and SIGTERM: no file is started afterwards. The files in flight finish,
// and the output-file helper renames only complete files, so nothing half-written stays.
volatile std::sig_atomic_t stopRequested = 0;

// Keeps the signal's number rather than a mere flag, because ConvertBatch derives the exit status
// from it: SIGINT is 2, which gives 130.
extern "C" void RequestStop(int signal)
{
    stopRequested = signal;
    std::signal(signal, SIG_DFL); // a second one ends the process at once
}

struct Job {
    std::string input;
    std::string output;
    bool found = false; // by expanding a folder, not named on the command line
};

// Failed last: it sizes the table of counts.
enum class Outcome { Pending, Converted, Skipped, NotPicture, Failed };

struct Result {
    Outcome outcome = Outcome::Pending;
    std::string reason;
    LONG pixels = 0;
};

// Gives the extension one leading dot and lower case: "PNG" and ".png" both become ".png". The
// empty test comes first and leaves an empty string empty.
std::string OutputExtension(const std::string& to)
{
    std::string extension = to.empty() || to[0] == '.' ? to : "." + to;
    // The unsigned char parameter matters: tolower is undefined for negative values other than
    // EOF, which a plain char can hold.
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension;
}

// The output of one input: beside it, or in outDir under the input's path below the
// folder it was found in. Its extension replaces the input's, or with --keep-extension
// follows it; an input already of the type keeps its name either way.
std::string OutputFor(const fs::path& input, const fs::path& relative, const BatchOptions& batch,
                      const std::string& extension)
{
    fs::path output = batch.outDir.empty() ? input : fs::path(batch.outDir) / relative;
    if (!batch.keepExtension)
        output.replace_extension(extension);
    else if (output.extension() != extension)
        output += extension;
    return output.string();
}

// The inputs in a stable order: files as given, folders' regular files sorted by name.
std::vector<Job> ExpandPaths(const std::vector<std::string>& paths, const BatchOptions& batch,
                             const std::string& extension)
{
    std::vector<Job> jobs;
    for (const std::string& path : paths) {
        std::error_code error;
        if (!fs::is_directory(path, error)) {
            jobs.push_back({path, OutputFor(path, fs::path(path).filename(), batch, extension)});
            continue;
        }
        std::vector<fs::path> found;
        const auto collect = [&found](const fs::directory_entry& entry) {
            std::error_code ignored;
            if (entry.is_regular_file(ignored) && entry.path().filename().string().rfind(".imagefile-", 0) != 0)
                found.push_back(entry.path());
        };
        if (batch.recursive)
            for (const auto& entry : fs::recursive_directory_iterator(path, fs::directory_options::skip_permission_denied))
                collect(entry);
        else
            for (const auto& entry : fs::directory_iterator(path))
                collect(entry);
        std::sort(found.begin(), found.end());
        for (const fs::path& file : found)
            jobs.push_back({file.string(), OutputFor(file, file.lexically_relative(path), batch, extension), true});
    }
    return jobs;
}

// The component's reasons for a file that holds no picture at all (rather than a damaged
// one): such a file found in a folder is passed over.
bool HoldsNoPicture(const std::string& reason)
{
    return reason == "no reader recognises this file" || reason == "the file is empty";
}

// Why the file holds no picture, from a load as its conversion would make; nullopt when it
// loads or fails for another reason.
std::optional<std::string> NoPictureIn(const std::string& input, std::optional<LONG> frame)
{
    try {
        const ImageFileObject object;
        Load(object, input, frame);
    } catch (const CommandError& e) {
        if (HoldsNoPicture(e.reason))
            return e.reason;
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

// What needs no work is skipped before outputs are compared: an input that is its own
// output (already of the type), and with --skip-existing one whose output exists.
std::vector<Result> SkipDone(const std::vector<Job>& jobs, const BatchOptions& batch)
{
    std::vector<Result> results(jobs.size());
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        std::error_code error;
        if (fs::equivalent(jobs[i].input, jobs[i].output, error))
            results[i] = {Outcome::Skipped, "it is its own output"};
        else if (batch.skipExisting && fs::exists(jobs[i].output, error))
            results[i] = {Outcome::Skipped, jobs[i].output + " exists"};
    }
    return results;
}

fs::path Normal(const std::string& path)
{
    return fs::absolute(path).lexically_normal();
}

// "cannot convert A: its output O is also the output of B and C", with the option that
// tells them apart when it would.
std::string SharedOutputReason(const std::vector<Job>& jobs, const std::vector<std::size_t>& sharers,
                               std::size_t job, const BatchOptions& batch)
{
    std::string others;
    std::set<fs::path> extensions;
    for (const std::size_t other : sharers) {
        extensions.insert(fs::path(jobs[other].input).extension());
        if (other != job)
            others += (others.empty() ? "" : " and ") + jobs[other].input;
    }
    const bool keepExtensionTellsApart = !batch.keepExtension && extensions.size() == sharers.size();
    return "cannot convert " + jobs[job].input + ": its output " + jobs[job].output + " is also the output of " +
           others + (keepExtensionTellsApart ? " (--keep-extension tells them apart)" : "");
}

// A file found in a folder that holds no picture takes no output: the sharers of one
// found in folders are loaded to tell, and those that hold none leave the group.
void PassOverNonPictures(const std::vector<Job>& jobs, std::vector<std::size_t>& sharers,
                         std::vector<Result>& results, std::optional<LONG> frame)
{
    std::erase_if(sharers, [&](std::size_t i) {
        if (!jobs[i].found)
            return false;
        const std::optional<std::string> reason = NoPictureIn(jobs[i].input, frame);
        if (reason)
            results[i] = {Outcome::NotPicture, *reason};
        return reason.has_value();
    });
}

// Outputs that two inputs share, or that are another input of the batch, would make the
// result depend on the order of the work, or destroy an input: such jobs fail before
// anything is written, every input of a shared output.
void RefuseCollisions(const std::vector<Job>& jobs, std::vector<Result>& results, const BatchOptions& batch,
                      const ConversionOptions& options)
{
    std::map<fs::path, std::size_t> inputs;
    std::map<fs::path, std::vector<std::size_t>> sharers;
    for (std::size_t i = 0; i < jobs.size(); ++i)
        if (results[i].outcome == Outcome::Pending)
            inputs.emplace(Normal(jobs[i].input), i);
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        if (results[i].outcome != Outcome::Pending)
            continue;
        const fs::path output = Normal(jobs[i].output);
        const auto input = inputs.find(output);
        if (input != inputs.end() && input->second != i)
            results[i] = {Outcome::Failed, "cannot convert " + jobs[i].input + ": its output " + jobs[i].output +
                                               " is an input of this batch"};
        else
            sharers[output].push_back(i);
    }
    for (auto& [output, group] : sharers) {
        if (group.size() > 1)
            PassOverNonPictures(jobs, group, results, options.frame);
        if (group.size() > 1)
            for (const std::size_t i : group)
                results[i] = {Outcome::Failed, SharedOutputReason(jobs, group, i, batch)};
    }
}

// GetConsoleMode succeeds only on a console handle, so a redirected stderr gives false and plain
// lines are printed.
bool StderrIsTerminal()
{
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != FALSE;
}

// Two decimals below ten seconds and none from there on: 3.14159 gives "3.14 s" and 12.6 gives "13
// s".
std::string Seconds(double seconds)
{
    std::ostringstream text;
    text.precision(seconds < 10 ? 2 : 0);
    text << std::fixed << seconds << " s";
    return text.str();
}

// Progress: one line redrawn in place on a terminal, a plain line per file otherwise.
class Progress {
public:
    Progress(std::size_t total, bool terminal) : total_(total), terminal_(terminal), start_(Clock::now()) {}

    // Called by the workers side by side; the lock covers both the running totals and the write,
    // so lines do not mix.
    void Done(const Job& job, const Result& result)
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        ++done_;
        megapixels_ += static_cast<double>(result.pixels) / 1e6;
        if (!terminal_) {
            std::cerr << Describe(job, result) << "\n";
            return;
        }
        const double elapsed = Elapsed();
        // Assumes the remaining files take the average time so far: 10 of 40 files in 5 s leaves 5
        // / 10 * 30 = 15 s.
        const double left = done_ ? elapsed / static_cast<double>(done_) * static_cast<double>(total_ - done_) : 0;
        std::ostringstream line;
        line.precision(1);
        line << std::fixed << "\r" << done_ << "/" << total_ << " files, " << megapixels_ / std::max(elapsed, 1e-3)
             << " MP/s, " << Seconds(left) << " left";
        std::string text = line.str();
        const std::size_t width = text.size();
        // A carriage return does not erase, so a line shorter than the one before is padded with
        // spaces to cover its tail. The unpadded width is what is remembered.
        text.resize(std::max(width, lastWidth_), ' ');
        lastWidth_ = width;
        std::cerr << text << std::flush;
    }

    // Blanks the redrawn line so the summary starts clean. It takes no lock, so it must run after
    // the workers have been joined.
    void Finish()
    {
        if (terminal_ && lastWidth_)
            std::cerr << "\r" << std::string(lastWidth_, ' ') << "\r";
    }

    double Elapsed() const { return std::chrono::duration<double>(Clock::now() - start_).count(); }

    static std::string Describe(const Job& job, const Result& result)
    {
        switch (result.outcome) {
        case Outcome::Converted:
            return "converted " + job.input + " -> " + job.output;
        case Outcome::Skipped:
            return "skipped " + job.input + ": " + result.reason;
        case Outcome::NotPicture:
            return "not a picture: " + job.input + " (" + result.reason + ")";
        case Outcome::Failed:
            return "failed: " + result.reason;
        case Outcome::Pending:
            break;
        }
        return "not converted " + job.input;
    }

private:
    std::mutex mutex_;
    std::size_t total_;
    std::size_t done_ = 0;
    double megapixels_ = 0;
    bool terminal_;
    std::size_t lastWidth_ = 0;
    Clock::time_point start_;
};

Result ConvertJob(const ImageFileObject& object, const Job& job, const Destination& destination,
                  const ConversionOptions& options)
{
    Result result;
    try {
        const fs::path folder = fs::path(job.output).parent_path();
        std::error_code error;
        if (!folder.empty())
            fs::create_directories(folder, error);
        ConvertFile(object, job.input, destination, job.output, options, &result.pixels);
        result.outcome = Outcome::Converted;
    } catch (const CommandError& e) {
        if (job.found && HoldsNoPicture(e.reason))
            result = {Outcome::NotPicture, e.reason};
        else
            result = {Outcome::Failed, e.what()};
    } catch (const std::exception& e) {
        result = {Outcome::Failed, e.what()};
    }
    return result;
}

} // namespace

CLI::Option* AddBatchOptions(CLI::App& command, BatchOptions& batch,
                             const std::function<std::string(const std::string&)>& knownType)
{
    CLI::Option* to = command.add_option("--to", batch.to, "batch: the output type (png, .tif, ...)")
                          ->group("Batch")
                          ->check(knownType);
    command.add_option("--out-dir", batch.outDir, "write into DIR (default: beside each input)")->group("Batch")->needs(to);
    command.add_option("--jobs", batch.jobs, "N workers (default: one per core)")
        ->group("Batch")
        ->check(CLI::Range(1u, 1024u))
        ->needs(to);
    const std::tuple<const char*, bool*, const char*> flags[] = {
        {"--recursive", &batch.recursive, "expand folders with their sub-folders"},
        {"--skip-existing", &batch.skipExisting, "leave outputs that exist alone"},
        {"--keep-going", &batch.keepGoing, "go on after a file fails"},
        {"--keep-extension", &batch.keepExtension,
         "name outputs a.im1.png, not a.png, so that inputs of one stem keep apart"},
    };
    for (const auto& [flag, value, help] : flags)
        command.add_flag(flag, *value, help)->group("Batch")->needs(to);
    return to;
}

int ConvertBatch(const std::vector<std::string>& paths, const BatchOptions& batch, const ConversionOptions& options)
{
    const std::string extension = OutputExtension(batch.to);
    const Destination& destination = DestinationFor("output" + extension);
    CheckMetadataApplies(options.settings, destination);
    if (!batch.outDir.empty()) {
        std::error_code error;
        fs::create_directories(batch.outDir, error);
        if (!fs::is_directory(batch.outDir, error))
            Fail("cannot write " + batch.outDir, error ? error.message() : std::string("not a folder"));
    }
    const std::vector<Job> jobs = ExpandPaths(paths, batch, extension);
    std::vector<Result> results = SkipDone(jobs, batch);
    RefuseCollisions(jobs, results, batch, options);
    Progress progress(jobs.size(), StderrIsTerminal());

    std::signal(SIGINT, RequestStop);
    std::signal(SIGTERM, RequestStop);
    std::atomic<std::size_t> next{0};
    // A failure found up front starts nothing, as a first failure stops the rest.
    std::atomic<bool> failed{std::any_of(results.begin(), results.end(),
                                         [](const Result& result) { return result.outcome == Outcome::Failed; })};
    const auto work = [&] {
        const ImageFileObject object; // one per worker: objects share nothing
        for (std::size_t i; !stopRequested && !(failed && !batch.keepGoing) && (i = next++) < jobs.size();) {
            if (results[i].outcome == Outcome::Pending)
                results[i] = ConvertJob(object, jobs[i], destination, options);
            if (results[i].outcome == Outcome::Failed)
                failed = true;
            progress.Done(jobs[i], results[i]);
        }
    };
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const std::size_t workers = std::min<std::size_t>(batch.jobs ? batch.jobs : cores, std::max<std::size_t>(jobs.size(), 1));
    std::vector<std::thread> threads;
    for (std::size_t w = 1; w < workers; ++w)
        threads.emplace_back(work);
    work();
    for (std::thread& thread : threads)
        thread.join();
    progress.Finish();

    std::size_t counts[static_cast<int>(Outcome::Failed) + 1] = {};
    for (const Result& result : results)
        ++counts[static_cast<int>(result.outcome)];
    const auto count = [&counts](Outcome outcome) { return counts[static_cast<int>(outcome)]; };
    for (std::size_t i = 0; i < jobs.size(); ++i)
        if (results[i].outcome == Outcome::Failed || results[i].outcome == Outcome::NotPicture)
            std::cerr << Progress::Describe(jobs[i], results[i]) << "\n";
    std::cerr << "converted " << count(Outcome::Converted) << ", skipped " << count(Outcome::Skipped);
    if (const std::size_t passedOver = count(Outcome::NotPicture))
        std::cerr << ", not pictures " << passedOver;
    std::cerr << ", failed " << count(Outcome::Failed);
    if (const std::size_t left = count(Outcome::Pending))
        std::cerr << ", not started " << left << (stopRequested ? " (interrupted)" : " (stopped at the first failure)");
    std::cerr << " in " << Seconds(progress.Elapsed()) << "\n";
    if (stopRequested)
        return 128 + stopRequested; // as the shell reports a process ended by the signal
    return count(Outcome::Failed) || count(Outcome::Pending) ? kFailed : 0;
}

} // namespace imagefile_cli
