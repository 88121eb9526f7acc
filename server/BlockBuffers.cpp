// The pool of block buffers: buffers handed out and taken back under a lock.
#include "BlockBuffers.h"

#include <utility>

#include "BlockProtocol.h"

namespace {

// About the requests in flight at once at 200 clients, each pausing 10 ms after its block.
constexpr std::size_t MostIdle = 64;

constexpr auto BlockBytes = static_cast<std::size_t>(BlockProtocol::BlockSize);

}  // namespace

TBlockBuffers::TBlockBuffers() {
  Idle.reserve(MostIdle);
}

std::vector<char> TBlockBuffers::Take() {
  {
    std::lock_guard lock(Guard);
    if (!Idle.empty()) {
      std::vector<char> buffer = std::move(Idle.back());
      Idle.pop_back();
      return buffer;
    }
  }
  std::vector<char> buffer;
  buffer.reserve(BlockBytes);
  return buffer;
}

void TBlockBuffers::Give(std::vector<char> buffer) noexcept {
  if (buffer.capacity() < BlockBytes) {
    return;
  }
  buffer.clear();
  std::lock_guard lock(Guard);
  if (Idle.size() < MostIdle) {
    Idle.push_back(std::move(buffer));  // within the room reserved: no allocation
  }
}
