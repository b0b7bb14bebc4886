// The benchmarks' terminal program: a script that shows a 50 MB file in a raw terminal (no line
// discipline changes the bytes), the file made once in TLP_BENCH_DIR (default: the current
// folder).
#pragma once

#include <cstddef>
#include <filesystem>

inline constexpr std::size_t kCatFileBytes = 50'000'000;

// The script's path.
std::filesystem::path prepare_cat_script();
