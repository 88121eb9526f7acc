// A worker's link made of the test's own report and prompt.
#pragma once

#include <memory>
#include <string>

#include "SystemContentTypes.h"
#include "WorkerLink.h"

// A worker's link made of a test's own report and prompt, which the test keeps alive for as long
// as the worker runs; the system registers no content types unless told otherwise.
class TJoinedLink final : public TWorkerLink {
 public:
  TJoinedLink(TUploadReport& report, TRetryPrompt& prompt,
              const TSystemContentTypes& contentTypes = NoContentTypes)
      : Report(report), Prompt(prompt), Types(contentTypes) {}

  void AppendLog(const std::string& line) override { Report.AppendLog(line); }
  void SetButtonState(TButtonState state) override { Report.SetButtonState(state); }
  bool AskToSendAgain(const std::string& question) override {
    return Prompt.AskToSendAgain(question);
  }
  const TSystemContentTypes& ContentTypes() const override { return Types; }

  static inline const TNoSystemContentTypes NoContentTypes;

 private:
  TUploadReport& Report;
  TRetryPrompt& Prompt;
  const TSystemContentTypes& Types;
};

inline std::shared_ptr<TWorkerLink> JoinedLink(
    TUploadReport& report, TRetryPrompt& prompt,
    const TSystemContentTypes& contentTypes = TJoinedLink::NoContentTypes) {
  return std::make_shared<TJoinedLink>(report, prompt, contentTypes);
}
