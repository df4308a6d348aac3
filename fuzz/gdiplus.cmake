# The engine's decoders, one target per format, each fed whole files through the format's
# codec (ORVIK_FUZZ_CODEC names its row of the format table).
function(orvik_add_engine_fuzzer format codec)
  orvik_add_fuzzer(gdiplus_${format}_fuzzer SOURCES gdiplus_decoder_fuzzer.cpp LIBS orvik_gdiplus CORPUS ${ARGN})
  target_compile_definitions(gdiplus_${format}_fuzzer PRIVATE ORVIK_FUZZ_CODEC=${codec})
endfunction()

orvik_add_engine_fuzzer(bmp kBmpCodec bmp broken/bmp)
orvik_add_engine_fuzzer(png kPngCodec png broken/png)
orvik_add_engine_fuzzer(jpeg kJpegCodec jpeg broken/jpeg)
orvik_add_engine_fuzzer(tiff kTiffCodec tiff broken/tiff)
orvik_add_engine_fuzzer(gif kGifCodec gif broken/gif)
orvik_add_engine_fuzzer(ico kIconCodec ico broken/ico)
orvik_add_engine_fuzzer(wmf kWmfCodec wmf broken/wmf)
orvik_add_engine_fuzzer(emf kEmfCodec wmf broken/wmf)
