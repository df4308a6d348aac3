# Bitmap to Image array and back (bitmap types 0, 1, 3, 6) on a 4000 x 3000 picture.
orvik_add_benchmark(bridge_bench SOURCES bridge_conversions.cpp LIBS orvik_bridge)
