// The reply parser fed any bytes, in pieces as a connection might deliver them. Only a reply
// error may escape, and what the reader makes of the bytes never depends on where they were cut:
// in one piece, byte by byte and in pieces of pseudo-random sizes it must end in the same state,
// with the same body, both before and after the peer's close.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzCheck.h"
#include "HttpReplyParser.h"

namespace {

// Where a reader stands after the bytes it was fed.
struct TOutcome {
  bool Failed = false;
  int Status = -1;
  bool HeadersComplete = false;
  bool Complete = false;
  std::string Body;

  bool operator==(const TOutcome&) const = default;
};

void Record(THttpReplyParser& reply, TOutcome& outcome) {
  outcome.Status = reply.StatusCode();
  outcome.HeadersComplete = reply.HeadersComplete();
  outcome.Complete = reply.Complete();
  outcome.Body += reply.TakeBody();
  Require(reply.BodyLength() == outcome.Body.size(), "the body length counts the bytes handed");
  Require(!outcome.Complete || outcome.HeadersComplete, "a complete reply has its header block");
}

// SplitMix64: a fixed, cheap sequence, so that each input gets its own repeatable cuts.
std::uint64_t NextRandom(std::uint64_t& state) {
  std::uint64_t value = (state += 0x9E3779B97F4A7C15u);
  value = (value ^ (value >> 30)) * 0xBF58476D1CE4E5B9u;
  value = (value ^ (value >> 27)) * 0x94D049BB133111EBu;
  return value ^ (value >> 31);
}

// Feeds `bytes` in pieces of the given sizes (the last one takes the rest), stopping at the first
// error as the exchange does, then tells the reader the peer has closed.
void FeedInPieces(std::string_view bytes, const std::vector<std::size_t>& sizes,
                  TOutcome& beforeEnd, TOutcome& afterEnd) {
  THttpReplyParser reply;
  try {
    std::size_t offset = 0;
    for (std::size_t index = 0; offset < bytes.size(); ++index) {
      const std::size_t size = index < sizes.size() ? sizes[index] : bytes.size() - offset;
      const std::size_t count = std::min(size, bytes.size() - offset);
      reply.Feed(bytes.data() + offset, count);
      offset += count;
      Record(reply, beforeEnd);
    }
    Record(reply, beforeEnd);
  } catch (const THttpReplyError&) {
    beforeEnd.Failed = true;
    Record(reply, beforeEnd);
    afterEnd = beforeEnd;
    return;
  }
  afterEnd = beforeEnd;
  try {
    reply.FeedEnd();
  } catch (const THttpReplyError&) {
    afterEnd.Failed = true;
  }
  Record(reply, afterEnd);
}

std::uint64_t HashOf(std::string_view bytes) {
  std::uint64_t hash = 0xCBF29CE484222325u;  // FNV-1a
  for (const char byte : bytes) {
    hash = (hash ^ static_cast<unsigned char>(byte)) * 0x100000001B3u;
  }
  return hash;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  TOutcome wholeBefore, wholeAfter;
  FeedInPieces(bytes, {}, wholeBefore, wholeAfter);

  // Empty pieces among them: a read that returns nothing new must change nothing.
  std::vector<std::size_t> single(bytes.size() * 2);
  for (std::size_t index = 0; index < single.size(); ++index) {
    single[index] = index % 2;
  }
  TOutcome singleBefore, singleAfter;
  FeedInPieces(bytes, single, singleBefore, singleAfter);
  Require(singleBefore == wholeBefore, "byte by byte reads as in one piece");
  Require(singleAfter == wholeAfter, "byte by byte ends as in one piece");

  std::uint64_t state = HashOf(bytes);
  std::vector<std::size_t> random;
  for (std::size_t total = 0; total < bytes.size();) {
    random.push_back(NextRandom(state) % 17);
    total += random.back();
  }
  TOutcome randomBefore, randomAfter;
  FeedInPieces(bytes, random, randomBefore, randomAfter);
  Require(randomBefore == wholeBefore, "random pieces read as in one piece");
  Require(randomAfter == wholeAfter, "random pieces end as in one piece");
  return 0;
}
