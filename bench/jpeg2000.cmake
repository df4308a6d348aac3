# JP2 decode and encode, lossless and at quality 75, on a 4000 x 3000 picture.
orvik_add_benchmark(j2k_bench SOURCES j2k_bench.cpp LIBS orvik_jpeg2000)
