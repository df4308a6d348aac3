# The TIFF, GIF, icon and metafile decoders, through the engine's decoder harness.
function(orvik_add_engine2_fuzzer name codec)
  orvik_add_fuzzer(${name} SOURCES gdiplus_decoder_fuzzer.cpp LIBS orvik_gdiplus CORPUS ${ARGN})
  target_compile_definitions(${name} PRIVATE ORVIK_FUZZ_CODEC=${codec})
endfunction()

orvik_add_engine2_fuzzer(gdiplus_tiff_fuzzer kTiffCodec tiff broken/tiff)
orvik_add_engine2_fuzzer(gdiplus_gif_fuzzer kGifCodec gif broken/gif)
orvik_add_engine2_fuzzer(gdiplus_ico_fuzzer kIconCodec ico broken/ico)
orvik_add_engine2_fuzzer(gdiplus_wmf_fuzzer kWmfCodec wmf broken/wmf)
orvik_add_engine2_fuzzer(gdiplus_emf_fuzzer kEmfCodec wmf broken/wmf)
