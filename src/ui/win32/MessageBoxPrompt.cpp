// The Win32 retry prompt: the system's message box on the worker's thread.
#include "MessageBoxPrompt.h"

#include "ProgramTexts.h"
#include "WideText.h"

bool TMessageBoxPrompt::AskToSendAgain(const std::string& question) {
  const std::wstring text = WideFromUtf8(question);
  const std::wstring caption = WideFromUtf8(ProgramTexts::Caption);
  return MessageBoxW(nullptr, text.c_str(), caption.c_str(), Flags) == IDYES;
}
