// One object shared by several threads: its calls are taken in turn, each whole.
#include "image_file_fixture.h"
#include "imagearray/image_array.h"
#include "kernel/kernel.h"
#include "support/scratch_folder.h"

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace {

using orvik_test::Bstr;
using orvik_test::Utf16;

struct SharedObject {
    // Borrowed, not owned: the test's own pointer keeps the object alive until every thread has
    // been waited for.
    IImageFile* file;
    std::string picture; // a PNG with a title: every load renews the Info texts
    orvik_test::ScratchFolder* folder;
    std::atomic<int> next{0};
    std::atomic<int> failures{0};
};

// Loads, saves and property calls on the shared object; counts what did not succeed.
DWORD WINAPI Hammer(LPVOID parameter)
{
    // All four threads get the same struct, so what they change in it is atomic; the rest is read
    // only.
    auto& shared = *static_cast<SharedObject*>(parameter);
    // The atomic increment hands out 0, 1, 2 and 3, one to each thread, which keeps their output
    // files apart.
    const int thread = shared.next++;
    IImageFile& file = *shared.file;
    const Bstr picture(Utf16(shared.picture));
    const Bstr title(Utf16("thread " + std::to_string(thread)));
    const Bstr png(Utf16(shared.folder->file(std::to_string(thread) + ".png")));
    const Bstr tga(Utf16(shared.folder->file(std::to_string(thread) + ".tga")));
    const auto count = [&](bool ok) { shared.failures += ok ? 0 : 1; };
    for (int round = 0; round < 300; ++round) {
        // Each round takes and drops its own reference, so the reference count is changed from
        // several threads at once too.
        file.AddRef();
        SAFEARRAY* image = nullptr;
        VARIANT_BOOL success = VARIANT_FALSE;
        file.LoadImage(picture.get(), &image, &success);
        count(success == VARIANT_TRUE);
        count(file.put_InfoTitle(title.get()) == S_OK);
        Bstr got;
        // The text itself is not compared: another thread's load or title may come between the put
        // and the get, so any non-null string passes.
        count(file.get_InfoTitle(got.out()) == S_OK && got.get());
        file.SaveAsPng(&image, png.get(), &success);
        count(success == VARIANT_TRUE);
        file.SaveAsTga(&image, tga.get(), &success);
        count(success == VARIANT_TRUE);
        LONG frames = 0;
        file.GetFrameCount(picture.get(), &frames);
        count(frames == 1);
        // The next round starts from a null array, so this one has to be freed here or it would
        // leak.
        orvik::ClearImageArray(&image);
        file.Release();
    }
    return 0;
}

TEST(SharedObject, FourThreadsGetTheirCallsTakenInTurn)
{
    orvik_test::ScratchFolder folder;
    std::unique_ptr<IImageFile, orvik_test::ReleaseInterface> file{orvik_test::NewImageFile()};
    SAFEARRAY* image = orvik::CreateImageArray(64, 48);
    VARIANT_BOOL success = VARIANT_FALSE;
    const std::string picture = folder.file("titled.png");
    file->put_InfoTitle(Bstr(Utf16("a title")).get());
    file->SaveAsPng(&image, Bstr(Utf16(picture)).get(), &success);
    orvik::ClearImageArray(&image);
    ASSERT_EQ(success, VARIANT_TRUE);

    // Lives on this stack frame and is handed to the threads by address, hence the unlimited wait
    // below before the results are read.
    SharedObject shared{file.get(), picture, &folder};
    std::vector<HANDLE> threads;
    for (int i = 0; i < 4; ++i)
        threads.push_back(CreateThread(nullptr, 0, &Hammer, &shared, 0, nullptr));
    for (HANDLE thread : threads) {
        ASSERT_NE(thread, nullptr);
        WaitForSingleObject(thread, INFINITE);
        CloseHandle(thread);
    }
    EXPECT_EQ(shared.failures.load(), 0);
    // One picture plus two files for each of four threads makes 9; the 300 rounds overwrite the
    // same files.
    EXPECT_EQ(folder.entries().size(), 9u) << "the picture and each thread's PNG and TGA";
}

} // namespace
