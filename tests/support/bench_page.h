// The frame of the benchmarks that measure in a real browser: the embedded pages in the main
// window, commands answered by the benchmark's handler, and the measurement run on a thread of
// its own once the page's bridge is ready. Needs an X display (xvfb-run).
#pragma once

#include <functional>
#include <string>

#include "framework/invocation.h"
#include "platform/result.h"

// Evaluates a script in the main page and answers its value (a promise is awaited).
using BenchEval = std::function<Result<framework::Json>(const std::string& script)>;

// Runs the program frame named `app_id` until `measure` has answered the exit code. `handler`
// answers the page's commands as an invoke handler does (false: not one of its commands).
// `show` shows the window; otherwise it stays hidden.
int run_bench_page(std::string app_id, std::function<bool(framework::Invocation)> handler,
                   std::function<int(const BenchEval&)> measure, bool show = false);
