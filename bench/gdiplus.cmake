# Decode and encode of the engine's BMP, PNG and JPEG codecs, and lock conversions, on a
# 4000 x 3000 picture.
orvik_add_benchmark(gdiplus_bench SOURCES gdiplus_codecs_bench.cpp LIBS orvik_gdiplus)
