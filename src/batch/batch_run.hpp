// The batch: inputs gathered, mapped and checked before anything runs, then analysed
// `jobs` at a time, each by the same run as quelda's, into outputs written under temporary
// names and renamed into place; every finished input is recorded in the summary at once.
#pragma once

#include "batch/batch_command_line.hpp"

#include <cstdio>
#include <functional>

namespace quelda::batch {

struct batch_environment {
    // 0, or the signal that asks the batch to stop (Ctrl+C, SIGTERM, SIGHUP, SIGPIPE).
    std::function<int()> interrupt_signal;
    std::FILE* progress = nullptr; // the progress line; none when null
    std::FILE* out = stdout;       // the final summary line
};

// The exit status: 0 when every input is ok or skipped, 2 when some failed, 128 + the
// signal when stopped by one (130 for Ctrl+C). Throws fatal_error (status 1) for a usage or set-up
// error.
int run_batch(const batch_options& options, const batch_environment& environment);

// Joins DIR/summary-K-of-N.csv (with their journals) into DIR/summary.csv, in shard order.
// 0 when every shard is there and every input ok or skipped, else 2.
int merge_summaries(const std::string& dir, std::FILE* out);

} // namespace quelda::batch
