# The imagefile command's batch conversion: 200 files of 1000 x 750, one worker against all cores;
# info --json over the same files.
orvik_add_benchmark(cli_batch_bench SOURCES cli_batch_bench.cpp LIBS orvik_automation)
target_compile_definitions(cli_batch_bench PRIVATE IMAGEFILE_CLI="$<TARGET_FILE:imagefile_cli>")
add_dependencies(cli_batch_bench imagefile_cli)
