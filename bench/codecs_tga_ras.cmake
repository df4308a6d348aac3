# Decode and encode of the TGA and Sun Raster codecs on a 4000 x 3000 picture.
orvik_add_benchmark(codecs_tga_ras_bench SOURCES codecs_tga_ras_bench.cpp LIBS orvik_codecs)
