# Metafile saves and the picture exchange on a 4000 x 3000 picture.
orvik_add_benchmark(winexchange_bench SOURCES winexchange_bench.cpp LIBS orvik_winexchange)
