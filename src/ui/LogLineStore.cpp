// The log's line store: lines appended into large chunks, read back by index.
#include "LogLineStore.h"

#include <algorithm>
#include <cstring>

void TLogLineStore::Append(std::string_view line) {
  const auto length = static_cast<std::int64_t>(line.size());
  const std::int64_t begin = LineEnds.empty() ? 0 : LineEnds.back();
  if (Chunks.empty() || Chunks.back().Capacity - Chunks.back().Used < length) {
    // A new chunk starts at the next line's offset; the old one's spare room stays unused. A
    // line longer than a chunk gets a chunk of its own size.
    const std::int64_t capacity = std::max(ChunkBytes, length);
    Chunks.push_back(
        {std::make_unique<char[]>(static_cast<std::size_t>(capacity)), begin, capacity, 0});
  }
  TChunk& chunk = Chunks.back();
  if (length > 0) {
    std::memcpy(chunk.Bytes.get() + chunk.Used, line.data(), line.size());
  }
  chunk.Used += length;
  LineEnds.push_back(begin + length);
}

std::string_view TLogLineStore::Line(std::size_t index) const {
  if (index >= LineEnds.size()) {
    return {};
  }
  const std::int64_t begin = index == 0 ? 0 : LineEnds[index - 1];
  const std::int64_t end = LineEnds[index];
  if (end == begin) {
    return {};
  }
  const TChunk& chunk = ChunkHolding(begin);
  return {chunk.Bytes.get() + (begin - chunk.Start), static_cast<std::size_t>(end - begin)};
}

std::size_t TLogLineStore::BytesHeld() const {
  std::size_t bytes =
      LineEnds.capacity() * sizeof(std::int64_t) + Chunks.capacity() * sizeof(TChunk);
  for (const TChunk& chunk : Chunks) {
    bytes += static_cast<std::size_t>(chunk.Capacity);
  }
  return bytes;
}

const TLogLineStore::TChunk& TLogLineStore::ChunkHolding(std::int64_t offset) const {
  // The last chunk whose start is at or before `offset`; a non-empty line lies in it whole.
  auto after =
      std::upper_bound(Chunks.begin(), Chunks.end(), offset,
                       [](std::int64_t value, const TChunk& chunk) { return value < chunk.Start; });
  return *(after - 1);
}
