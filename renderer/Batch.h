#pragma once

#include <string>
#include <vector>

#include "renderer/Render.h"

// Many files in one command: each input rendered into a folder, on worker threads that each
// run a processor of their own.
struct BatchJob {
    std::string input;
    std::string output;
};

struct BatchOptions {
    std::string outDir;
    std::string format; // an extension for every output, or empty: each input's own
    bool recursive = false;
    bool jobsGiven = false; // -j was given: a batch's option
};

// The jobs for the inputs: a file goes to DIR/<its name>, a folder (with recursive) gives
// the audio files in its tree, kept under DIR. Throws a usage error before anything is
// written when two inputs would write the same output, or a folder is given without -r.
std::vector<BatchJob> PlanBatch(const std::vector<std::string>& inputs, const BatchOptions& options);

// Makes the output folder where it is missing and tries a file in it: throws a failure
// with the system's reason (read-only, no permission, a file of that name) before any
// work, so that it is said once rather than for every file.
void PrepareOutputFolder(const std::string& folder);

struct BatchResult {
    std::string input;
    std::string output;
    bool done = false;
    bool left = false;  // not written since the batch was interrupted: not started, or stopped
    std::string reason; // why it failed, in one line
    RenderReport report;
};

// Renders the jobs with the request's settings on `workers` threads; one failure never
// stops the others. A progress line on stderr covers the whole batch (when shown). An
// interruption stops the batch: the files written so far stay, and the results say which
// are left.
std::vector<BatchResult> RunBatch(const RenderRequest& request, const std::vector<BatchJob>& jobs, int workers,
                                  bool showProgress);

// The progress line of a batch, fitted into width - 1 columns.
std::string BatchProgressLine(std::size_t done, std::size_t failed, std::size_t total, double audioSeconds,
                              double seconds, int width);
