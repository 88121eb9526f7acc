// The next block's content type, asked of the system while the pause runs.
#include "NextBlockContentTypes.h"

void TNextBlockContentTypes::Prepare(std::string_view path) {
  std::string extension = ExtensionOf(path);
  std::string type = System.RegisteredType(extension);
  Prepared = TAnswer{std::move(extension), std::move(type)};
}

std::string TNextBlockContentTypes::RegisteredType(const std::string& extension) const {
  std::optional<TAnswer> answer = std::move(Prepared);
  // Moving from an optional leaves it holding a value, so without the reset a later lookup would
  // find a stale answer.
  Prepared.reset();
  if (answer && answer->Extension == extension) {
    return answer->Type;
  }
  return System.RegisteredType(extension);
}
