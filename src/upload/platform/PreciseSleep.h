// Precise sleeps for the pause after each block.
#pragma once

#include <chrono>

// The pause after each block costs throughput for every microsecond it oversleeps: the upload's
// ceiling is one block per pause. These two calls keep it as short as it is meant to be.

// Asks the system to wake the calling thread as close to its deadlines as it can (on Linux a
// timer slack of 1 ns instead of the default 50 us). It holds for that thread alone.
void TightenTimerSlack();

// Sleeps the calling thread until `deadline`: to an absolute time, so that the time spent before
// the call and a wake-up by a signal do not lengthen the sleep.
void SleepUntil(std::chrono::steady_clock::time_point deadline);
