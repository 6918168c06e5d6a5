#pragma once

namespace quire {

// The number of threads a run reads the words and writes the outputs on: the value of the
// environment variable QUIRELINE_THREADS when it is a whole number from 1 to 64 (1: everything
// on the run's own thread, as a check or on a shared machine), else the number of cores.
int runThreads();

} // namespace quire
