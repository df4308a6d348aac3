# The TGA and Sun Raster readers, each fed whole files through its Decode.
orvik_add_fuzzer(tga_fuzzer SOURCES tga_fuzzer.cpp LIBS orvik_codecs CORPUS tga broken/tga)
orvik_add_fuzzer(ras_fuzzer SOURCES ras_fuzzer.cpp LIBS orvik_codecs CORPUS ras broken/ras)
