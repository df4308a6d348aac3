# Decode and encode of the engine's TIFF (none, LZW, CCITT G4) and GIF codecs at 4000 x 3000.
orvik_add_benchmark(gdiplus2_bench SOURCES gdiplus2_codecs_bench.cpp LIBS orvik_gdiplus)
