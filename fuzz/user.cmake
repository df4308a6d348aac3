# The cursor reader (.cur, .ico, .ani), with what decodes drawn through DrawIcon.
orvik_add_fuzzer(cursor_fuzzer SOURCES cursor_fuzzer.cpp LIBS orvik_user CORPUS cur ani broken/cur broken/ani)
