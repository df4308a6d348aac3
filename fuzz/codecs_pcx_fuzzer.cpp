/*
 * Feeds each input to the PCX decoder through the shared CheckDecode.
 */
#include "codecs/pcx_codec.h"
#include "tga_ras_fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    orvik_fuzz::CheckDecode<orvik::PcxCodec>(data, size);
    return 0;
}
