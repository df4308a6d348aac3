# The engine's decoders, one target each, fed whole files through the row of the engine's
# format table that the MIME type names.
function(orvik_add_engine_fuzzer format mime)
  orvik_add_fuzzer(gdiplus_${format}_fuzzer SOURCES gdiplus_decoder_fuzzer.cpp LIBS orvik_gdiplus orvik_imagearray CORPUS ${ARGN})
  target_compile_definitions(gdiplus_${format}_fuzzer PRIVATE ORVIK_FUZZ_MIME="${mime}")
endfunction()

orvik_add_engine_fuzzer(bmp image/bmp bmp broken/bmp)
orvik_add_engine_fuzzer(png image/png png broken/png icc)
orvik_add_engine_fuzzer(jpeg image/jpeg jpeg broken/jpeg icc)
orvik_add_engine_fuzzer(tiff image/tiff tiff broken/tiff icc)
orvik_add_engine_fuzzer(gif image/gif gif broken/gif)
orvik_add_engine_fuzzer(ico image/x-icon ico broken/ico)
# The metafile seeds: records whose numbers ask for far more than their picture.
orvik_add_engine_fuzzer(wmf image/x-wmf wmf broken/wmf SEEDS metafile)
orvik_add_engine_fuzzer(emf image/x-emf wmf broken/wmf SEEDS metafile)
