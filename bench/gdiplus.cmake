# Decode and encode of the engine's codecs (BMP, PNG, JPEG, TIFF, GIF), and lock
# conversions, on a 4000 x 3000 picture.
orvik_add_benchmark(gdiplus_bench SOURCES gdiplus_codecs_bench.cpp LIBS orvik_gdiplus)
# Metafile playback: shapes and text, and the metafile export's bitmap file.
orvik_add_benchmark(metafile_bench SOURCES metafile_bench.cpp LIBS orvik_gdiplus)
