// imagefile convert --to over a folder of 200 PNG files of 1000 x 750: one worker against
// one per core; and imagefile info --json over the same files. The command runs as a user
// runs it; the time is the wall clock.
#include "bench_support.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kFiles = 200;
constexpr int kFileWidth = 1000;
constexpr int kFileHeight = 750;

// In single quotes for the shell (the scratch paths hold none); built by appending, which
// GCC 12 does not mistake for an overlapping copy.
std::string Quoted(const std::string& text)
{
    std::string quoted(1, '\'');
    quoted += text;
    quoted += '\'';
    return quoted;
}

bool Run(const std::string& arguments)
{
    std::string command = Quoted(IMAGEFILE_CLI);
    command += ' ';
    command += arguments;
    command += " 2>/dev/null";
    return std::system(command.c_str()) == 0;
}

// The scratch folder goes when the program ends.
struct ScratchRoot {
    std::filesystem::path path = std::filesystem::temp_directory_path() / "imagefile-batch-bench";
    ~ScratchRoot()
    {
        std::error_code error;
        std::filesystem::remove_all(path, error);
    }
};

// The folder of PNG inputs, made once: PAM files of crops of the photo-like picture,
// converted by the command itself.
const std::filesystem::path& Inputs()
{
    static const std::filesystem::path folder = [] {
        static const ScratchRoot scratch;
        const std::filesystem::path& root = scratch.path;
        std::filesystem::remove_all(root);
        std::filesystem::create_directories(root / "pam");
        std::vector<char> rgba(4 * static_cast<std::size_t>(kFileWidth) * kFileHeight);
        for (int file = 0; file < kFiles; ++file) {
            const int left = (file * 97) % (orvik_bench::kWidth - kFileWidth);
            const int top = (file * 61) % (orvik_bench::kHeight - kFileHeight);
            for (int y = 0; y < kFileHeight; ++y)
                for (int x = 0; x < kFileWidth; ++x) {
                    BYTE bgra[4];
                    orvik_bench::Photo(left + x, top + y, bgra);
                    char* p = rgba.data() + 4 * (static_cast<std::size_t>(y) * kFileWidth + x);
                    p[0] = static_cast<char>(bgra[2]);
                    p[1] = static_cast<char>(bgra[1]);
                    p[2] = static_cast<char>(bgra[0]);
                    p[3] = static_cast<char>(bgra[3]);
                }
            std::ofstream out(root / "pam" / (std::to_string(1000 + file) + ".pam"), std::ios::binary);
            out << "P7\nWIDTH " << kFileWidth << "\nHEIGHT " << kFileHeight
                << "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
            out.write(rgba.data(), static_cast<std::streamsize>(rgba.size()));
        }
        std::string command = "convert --to png --out-dir ";
        command += Quoted((root / "png").string());
        command += ' ';
        command += Quoted((root / "pam").string());
        Run(command);
        std::filesystem::remove_all(root / "pam");
        return root / "png";
    }();
    return folder;
}

void BM_BatchPngToJpeg(benchmark::State& state)
{
    const std::filesystem::path& inputs = Inputs();
    const std::string jobs = std::to_string(state.range(0));
    std::string command = "convert --to jpg --jobs ";
    command += jobs;
    command += " --out-dir ";
    command += Quoted((inputs.parent_path() / (jobs + "-jobs")).string());
    command += ' ';
    command += Quoted(inputs.string());
    for (auto _ : state)
        if (!Run(command))
            state.SkipWithError("the batch failed");
    state.counters["files/s"] = benchmark::Counter(kFiles, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["MP/s"] =
        benchmark::Counter(kFiles * kFileWidth * kFileHeight / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

BENCHMARK(BM_BatchPngToJpeg)
    ->Arg(1)
    ->Arg(static_cast<int>(std::max(1u, std::thread::hardware_concurrency())))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2.0);

// Their headers only: the time is mostly the start of the command and of the files.
void BM_InfoJson(benchmark::State& state)
{
    std::string command = "info --json ";
    command += Quoted(Inputs().string());
    command += "/*.png >/dev/null";
    for (auto _ : state)
        if (!Run(command))
            state.SkipWithError("info failed");
    state.counters["files/s"] = benchmark::Counter(kFiles, benchmark::Counter::kIsIterationInvariantRate);
}

BENCHMARK(BM_InfoJson)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

} // namespace
