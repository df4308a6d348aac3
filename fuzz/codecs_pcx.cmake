# The PCX reader, fed whole files through its Decode.
orvik_add_fuzzer(pcx_fuzzer SOURCES codecs_pcx_fuzzer.cpp LIBS orvik_codecs CORPUS pcx broken/pcx)
