// The pool of block-sized buffers that requests take and give back.
#pragma once

#include <cstddef>
#include <mutex>
#include <vector>

// Buffers of one block's size, kept for the next request once a request is done with its own.
//
// A buffer taken from the allocator for each request went back to the system whenever the
// thread's arena trimmed its top, and was faulted in again by the next: each trim flushed the TLB
// of every CPU that ran one of the process's threads. With 200 clients at once that was a share of
// the machine's CPU that the bare sink did not spend (perf record of ServerBench; figures in
// docs/benchmarks.md).
class TBlockBuffers {
 public:
  TBlockBuffers();
  TBlockBuffers(const TBlockBuffers&) = delete;
  TBlockBuffers& operator=(const TBlockBuffers&) = delete;

  // An empty buffer with room for a whole block.
  std::vector<char> Take();
  // Keeps `buffer` for a later Take, up to a bound: a burst of requests leaves no more behind.
  void Give(std::vector<char> buffer) noexcept;

 private:
  std::mutex Guard;
  std::vector<std::vector<char>> Idle;
};
