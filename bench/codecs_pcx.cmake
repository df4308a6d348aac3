# Decode (24-bit and 8-bit files) and encode of the PCX codec on a 4000 x 3000 picture.
orvik_add_benchmark(codecs_pcx_bench SOURCES codecs_pcx_bench.cpp LIBS orvik_codecs)
