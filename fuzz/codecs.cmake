# The own readers (PCX, TGA, Sun Raster, QOI, WebP), one target each from one source: whole
# files through Decode, and what decodes through the codec's (lossless) writer and back.
foreach(codec Pcx Tga Ras Qoi Webp)
  string(TOLOWER ${codec} format)
  orvik_add_fuzzer(${format}_fuzzer SOURCES own_codec_fuzzer.cpp LIBS orvik_codecs CORPUS ${format} broken/${format})
  target_compile_definitions(${format}_fuzzer PRIVATE ORVIK_FUZZ_CODEC=orvik::${codec}Codec)
endforeach()
