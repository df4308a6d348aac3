// Throughput of the JP2 codec on a 4000 x 3000 picture, in megapixels per second, lossless
// and at the default quality 75. Wall time: OpenJPEG's worker threads share the work.
#include "codec_bench_support.h"
#include "imagearray/image_array.h"
#include "jpeg2000/j2k_codec.h"
#include "kernel/file_service.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

namespace {

using namespace orvik_bench;

// The quality is part of the name, as in orvik-j2k-bench-q75.jp2, so files of different qualities
// do not overwrite each other. Encode and Decode share the name at one quality, and each removes
// its file.
std::string FileFor(LONG quality)
{
    return TempFile("orvik-j2k-bench-q" + std::to_string(quality) + ".jp2");
}

void Encode(benchmark::State& state, LONG quality)
{
    const std::string name = FileFor(quality);
    const std::u16string path(name.begin(), name.end());
    SAFEARRAY* picture = PictureArray();
    for (auto _ : state)
        if (!orvik::J2kCodec().Save(path.c_str(), &picture, quality))
            state.SkipWithError("save failed");
    // The size must be read before the file is removed. A counter without flags is reported as it
    // stands, not as a rate: it is the size of one file.
    state.counters["bytes"] = static_cast<double>(std::filesystem::file_size(name));
    CountMegapixels(state);
    std::filesystem::remove(name);
}

void Decode(benchmark::State& state, LONG quality)
{
    const std::string name = FileFor(quality);
    const std::u16string path(name.begin(), name.end());
    SAFEARRAY* picture = PictureArray();
    const bool saved = orvik::J2kCodec().Save(path.c_str(), &picture, quality);
    // The bytes are held in memory from here on, so the file can go at once and the loop measures
    // decoding without disk reads.
    const auto file = orvik::ReadWholeFile(name);
    std::filesystem::remove(name);
    // Leaving before the loop keeps a missing file from being dereferenced below.
    if (!saved || !file) {
        state.SkipWithError("save failed");
        return;
    }
    for (auto _ : state) {
        // Each pass starts from a null array and clears its own result, so the clearing is part of
        // the time.
        SAFEARRAY* image = nullptr;
        if (!orvik::J2kCodec::Decode(*file, &image))
            state.SkipWithError("decode failed");
        orvik::ClearImageArray(&image);
    }
    CountMegapixels(state);
}

} // namespace

BENCHMARK_CAPTURE(Encode, lossless, 100)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(Encode, quality75, 75)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(Decode, lossless, 100)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(Decode, quality75, 75)->Unit(benchmark::kMillisecond)->UseRealTime();
