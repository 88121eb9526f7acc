// The log's line store, shared by the Qt and the Win32 log lists.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

// The log's lines, append-only, newest last: UTF-8 bytes in large chunks plus one end offset per
// line. A million progress lines take a fraction of what one wide string per line, or a list
// box that keeps its own copy of each item, would take (figures in docs/benchmarks.md). Lines never
// span two chunks, so each line is one contiguous piece. Both windows' log lists sit on it; used on
// the UI thread only.
class TLogLineStore {
 public:
  void Append(std::string_view line);

  std::size_t Count() const { return LineEnds.size(); }
  std::string_view Line(std::size_t index) const;

  // The bytes the store holds for its lines and their offsets, chunks' spare room included.
  std::size_t BytesHeld() const;

 private:
  static constexpr std::int64_t ChunkBytes = 1 << 20;

  struct TChunk {
    std::unique_ptr<char[]> Bytes;
    std::int64_t Start;  // offset of Bytes[0] among all lines' bytes
    std::int64_t Capacity;
    std::int64_t Used;
  };

  const TChunk& ChunkHolding(std::int64_t offset) const;

  std::vector<TChunk> Chunks;
  // Where each line's bytes end; a line begins where the previous one ends.
  std::vector<std::int64_t> LineEnds;
};
