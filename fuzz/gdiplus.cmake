# The engine's decoders, one target each, fed whole files through the format's codec.
foreach(format bmp png jpeg)
  string(SUBSTRING ${format} 0 1 first)
  string(TOUPPER ${first} first)
  string(SUBSTRING ${format} 1 -1 rest)
  orvik_add_fuzzer(gdiplus_${format}_fuzzer SOURCES gdiplus_decoder_fuzzer.cpp LIBS orvik_gdiplus
                   CORPUS ${format} broken/${format})
  target_compile_definitions(gdiplus_${format}_fuzzer PRIVATE ORVIK_FUZZ_CODEC=k${first}${rest}Codec)
endforeach()
