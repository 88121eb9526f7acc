#include "MessageBoxPrompt.h"

bool TMessageBoxPrompt::AskToSendAgain() {
  return MessageBoxW(nullptr, Text, Caption, Flags) == IDYES;
}
