# The JP2 box walk plus decoding through OpenJPEG.
orvik_add_fuzzer(j2k_fuzzer SOURCES j2k_fuzzer.cpp LIBS orvik_jpeg2000 CORPUS jp2 broken/jp2)
