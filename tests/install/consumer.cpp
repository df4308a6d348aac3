// A program of another project: the installed header and module, nothing else.
#include <orvik/imagefile.h>
#include <cstdio>
#include <string>
// Exits with 2 when there is no path argument or no object could be made, with 1 when the picture
// did not load and with 0 when it did.
int main(int argc, char** argv)
{
    void* object = nullptr;
    if (argc < 2 || FAILED(OrvikNewImageFile(IID_IImageFile, &object)))
        return 2;
    IImageFile* file = static_cast<IImageFile*>(object);
    const std::string narrow = argv[1];
    const std::u16string name(narrow.begin(), narrow.end()); // an ASCII path
    BSTR path = SysAllocStringLen(name.data(), static_cast<UINT>(name.size()));
    SAFEARRAY* image = nullptr;
    VARIANT_BOOL loaded = VARIANT_FALSE;
    file->LoadImage(path, &image, &loaded);
    // Dimension 2 is the width. If its bound cannot be read, the -1 stays and the printed width is
    // 0.
    LONG lastColumn = -1;
    SafeArrayGetUBound(image, 2, &lastColumn);
    std::printf("loaded %s, width %ld\n", loaded == VARIANT_TRUE ? "yes" : "no", static_cast<long>(lastColumn + 1));
    SafeArrayDestroy(image);
    SysFreeString(path);
    file->Release();
    return loaded == VARIANT_TRUE ? 0 : 1;
}
