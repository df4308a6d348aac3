/*
 * Converts a list of files and folders to one output type on several threads. The paths become a
 * fixed list of jobs, and a result vector of the same length receives first the refusals of
 * clashing outputs, then what the workers report. Workers draw job numbers from a shared atomic
 * counter, and a mutex serialises their progress output. Totals and exit status are computed from
 * the results once the workers have been joined. A signal or, without keepGoing, a failure keeps
 * further jobs from starting.
 */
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
};

// The values index the four counters in ConvertBatch, so a new outcome needs a larger array there.
// Pending is what a job keeps if no worker reaches it.
enum class Outcome { Pending, Converted, Skipped, Failed };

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
// folder it was found in.
std::string OutputFor(const fs::path& input, const fs::path& relative, const BatchOptions& batch,
                      const std::string& extension)
{
    // With outDir "out", the folder "in" and the file "in/a/b.png", relative is "a/b.png" and the
    // output for ".tif" is "out/a/b.tif". Only the last extension is replaced, so "x.tar.gz"
    // becomes "x.tar.tif".
    fs::path output = batch.outDir.empty() ? input : fs::path(batch.outDir) / relative;
    output.replace_extension(extension);
    return output.string();
}

// The inputs in a stable order: files as given, folders' regular files sorted by name.
std::vector<Job> ExpandPaths(const std::vector<std::string>& paths, const BatchOptions& batch,
                             const std::string& extension)
{
    std::vector<Job> jobs;
    for (const std::string& path : paths) {
        std::error_code error;
        // A path that does not exist is no directory either, so it becomes a job and can fail by
        // itself instead of ending the whole batch here.
        if (!fs::is_directory(path, error)) {
            jobs.push_back({path, OutputFor(path, fs::path(path).filename(), batch, extension)});
            continue;
        }
        std::vector<fs::path> found;
        const auto collect = [&found](const fs::directory_entry& entry) {
            std::error_code ignored;
            // Searching backwards from position 0 matches only at the start of the name, so this
            // leaves out names with that prefix. An entry whose type cannot be read counts as not
            // regular and is left out too.
            if (entry.is_regular_file(ignored) && entry.path().filename().string().rfind(".imagefile-", 0) != 0)
                found.push_back(entry.path());
        };
        if (batch.recursive)
            for (const auto& entry : fs::recursive_directory_iterator(path, fs::directory_options::skip_permission_denied))
                collect(entry);
        else
            for (const auto& entry : fs::directory_iterator(path))
                collect(entry);
        // Directory iteration has no specified order. Sorting fixes which of two clashing inputs
        // comes first and so keeps the output.
        std::sort(found.begin(), found.end());
        for (const fs::path& file : found)
            jobs.push_back({file.string(), OutputFor(file, file.lexically_relative(path), batch, extension)});
    }
    return jobs;
}

// Outputs that two inputs share, or that are another input of the batch, would make the
// result depend on the order of the work, or destroy an input: such jobs fail up front,
// the first input of a shared output keeping it.
std::vector<Result> RefuseCollisions(const std::vector<Job>& jobs)
{
    // Each result starts as Pending and shares its index with its job. Those still Pending on
    // return are the ones the workers convert.
    std::vector<Result> results(jobs.size());
    std::map<fs::path, std::size_t> inputs;
    std::map<fs::path, std::size_t> outputs;
    // Paths are compared as absolute, normalised text, so "a/../b.png" and "b.png" meet. If an
    // input is listed twice, emplace keeps the first index.
    for (std::size_t i = 0; i < jobs.size(); ++i)
        inputs.emplace(fs::absolute(jobs[i].input).lexically_normal(), i);
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        const fs::path output = fs::absolute(jobs[i].output).lexically_normal();
        const auto input = inputs.find(output);
        // An output equal to the job's own input passes here; ConvertJob skips it later. A job
        // refused at this point never claims its output in the map below.
        if (input != inputs.end() && input->second != i) {
            results[i] = {Outcome::Failed, "cannot convert " + jobs[i].input + ": its output " + jobs[i].output +
                                               " is an input of this batch"};
            continue;
        }
        // When the output is already taken, emplace changes nothing and returns the earlier entry,
        // which supplies the name for the message. With a.png and then a.bmp going to .tif, a.png
        // keeps a.tif and a.bmp fails.
        const auto [first, added] = outputs.emplace(output, i);
        if (!added)
            results[i] = {Outcome::Failed, "cannot convert " + jobs[i].input + ": its output " + jobs[i].output +
                                               " is already the output of " + jobs[first->second].input};
    }
    return results;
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

    // Static because ConvertBatch also uses it to list the failures after the run.
    static std::string Describe(const Job& job, const Result& result)
    {
        switch (result.outcome) {
        case Outcome::Converted:
            return "converted " + job.input + " -> " + job.output;
        case Outcome::Skipped:
            return "skipped " + job.input + ": " + result.reason;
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

// Runs on a worker thread, where an escaping exception would end the process, so standard
// exceptions are turned into a Failed result. Assigning that result also resets the pixel count to
// 0.
Result ConvertJob(const ImageFileObject& object, const Job& job, const Destination& destination,
                  const BatchOptions& batch, const ConversionOptions& options)
{
    Result result;
    std::error_code error;
    // Compares the files themselves, so two spellings or a link to one file are recognised. If the
    // output does not exist yet, the call returns false and the conversion goes on.
    if (fs::equivalent(job.input, job.output, error)) {
        result = {Outcome::Skipped, "it is its own output"};
    } else if (batch.skipExisting && fs::exists(job.output, error)) {
        result = {Outcome::Skipped, job.output + " exists"};
    } else {
        try {
            // A bare file name has an empty parent path, and then there is no folder to create.
            const fs::path folder = fs::path(job.output).parent_path();
            if (!folder.empty())
                fs::create_directories(folder, error);
            ConvertFile(object, job.input, destination, job.output, options, &result.pixels);
            result.outcome = Outcome::Converted;
        } catch (const CommandError& e) {
            result = {Outcome::Failed, e.what()};
        } catch (const std::exception& e) {
            result = {Outcome::Failed, e.what()};
        }
    }
    return result;
}

} // namespace

// The options are bound to the fields of batch, which must therefore outlive the parsing of the
// command.
CLI::Option* AddBatchOptions(CLI::App& command, BatchOptions& batch,
                             const std::function<std::string(const std::string&)>& knownType)
{
    CLI::Option* to = command.add_option("--to", batch.to, "batch: the output type (png, .tif, ...)")
                          ->group("Batch")
                          ->check(knownType);
    command.add_option("--out-dir", batch.outDir, "write into DIR (default: beside each input)")->group("Batch")->needs(to);
    // The range starts at 1, so the default 0 can only mean that the option was not given.
    command.add_option("--jobs", batch.jobs, "N workers (default: one per core)")
        ->group("Batch")
        ->check(CLI::Range(1u, 1024u))
        ->needs(to);
    const std::tuple<const char*, bool*, const char*> flags[] = {
        {"--recursive", &batch.recursive, "expand folders with their sub-folders"},
        {"--skip-existing", &batch.skipExisting, "leave outputs that exist alone"},
        {"--keep-going", &batch.keepGoing, "go on after a file fails"},
    };
    for (const auto& [flag, value, help] : flags)
        command.add_flag(flag, *value, help)->group("Batch")->needs(to);
    return to;
}

int ConvertBatch(const std::vector<std::string>& paths, const BatchOptions& batch, const ConversionOptions& options)
{
    const std::string extension = OutputExtension(batch.to);
    // Looked up once from a made-up file name, since all outputs share the extension, and before
    // any folder is created.
    const Destination& destination = DestinationFor("output" + extension);
    if (!batch.outDir.empty()) {
        std::error_code error;
        fs::create_directories(batch.outDir, error);
        // Whether the folder exists decides, not the result of creating it. This call sets error
        // anew, so a regular file in the way leaves it clear and gives "not a folder".
        if (!fs::is_directory(batch.outDir, error))
            Fail("cannot write " + batch.outDir, error ? error.message() : std::string("not a folder"));
    }
    const std::vector<Job> jobs = ExpandPaths(paths, batch, extension);
    // Sized before the threads start and not resized later; each worker writes only the elements
    // whose index it drew, so the vector needs no lock.
    std::vector<Result> results = RefuseCollisions(jobs);
    Progress progress(jobs.size(), StderrIsTerminal());

    std::signal(SIGINT, RequestStop);
    std::signal(SIGTERM, RequestStop);
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    const auto work = [&] {
        const ImageFileObject object; // one per worker: objects share nothing
        // The stop tests come before next++, so a worker that stops has not drawn a job it then
        // drops. Each index is handed out once.
        for (std::size_t i; !stopRequested && !(failed && !batch.keepGoing) && (i = next++) < jobs.size();) {
            if (results[i].outcome == Outcome::Pending)
                results[i] = ConvertJob(object, jobs[i], destination, batch, options);
            // Jobs refused up front count as well: without keepGoing, reaching one stops the
            // batch.
            if (results[i].outcome == Outcome::Failed)
                failed = true;
            progress.Done(jobs[i], results[i]);
        }
    };
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    // No more workers than jobs, but at least one: 8 cores and 3 files give 3.
    // hardware_concurrency may return 0, hence the lower bound above.
    const std::size_t workers = std::min<std::size_t>(batch.jobs ? batch.jobs : cores, std::max<std::size_t>(jobs.size(), 1));
    std::vector<std::thread> threads;
    // Counts from 1 because the calling thread is itself a worker.
    for (std::size_t w = 1; w < workers; ++w)
        threads.emplace_back(work);
    work();
    for (std::thread& thread : threads)
        thread.join();
    progress.Finish();

    std::size_t counts[4] = {};
    for (const Result& result : results)
        ++counts[static_cast<int>(result.outcome)];
    // Failures are repeated together here, as the line redrawn on a terminal does not name them.
    for (std::size_t i = 0; i < jobs.size(); ++i)
        if (results[i].outcome == Outcome::Failed)
            std::cerr << Progress::Describe(jobs[i], results[i]) << "\n";
    std::cerr << "converted " << counts[static_cast<int>(Outcome::Converted)] << ", skipped "
              << counts[static_cast<int>(Outcome::Skipped)] << ", failed " << counts[static_cast<int>(Outcome::Failed)];
    // Workers leave jobs Pending only after a signal or a failure without keepGoing, so these two
    // reasons cover it.
    if (const std::size_t left = counts[static_cast<int>(Outcome::Pending)])
        std::cerr << ", not started " << left << (stopRequested ? " (interrupted)" : " (stopped at the first failure)");
    std::cerr << " in " << Seconds(progress.Elapsed()) << "\n";
    if (stopRequested)
        return 128 + stopRequested; // as the shell reports a process ended by the signal
    return counts[static_cast<int>(Outcome::Failed)] || counts[static_cast<int>(Outcome::Pending)] ? kFailed : 0;
}

} // namespace imagefile_cli
