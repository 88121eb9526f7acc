// A retry prompt that answers from a script.
#pragma once

#include <atomic>
#include <cstddef>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "WorkerLink.h"

// Stands where the user would click the retry prompt: answers from a script and counts the
// questions. What happens once the script has run out is set up front. Safe to ask from a worker
// thread while the test reads the count.
class TScriptedPrompt final : public TRetryPrompt {
 public:
  enum class TBeyondScript {
    Complain,  // a test failure, then No
    AnswerNo,  // No, as a user who always declines
    Throw,     // fail like a prompt that cannot be shown
  };

  explicit TScriptedPrompt(std::vector<bool> answers = {},
                           TBeyondScript beyond = TBeyondScript::Complain)
      : Answers(std::move(answers)), Beyond(beyond) {}

  bool AskToSendAgain(const std::string&) override {
    std::lock_guard lock(Guard);
    const std::size_t index = Asked++;
    if (index < Answers.size()) {
      return Answers[index];
    }
    switch (Beyond) {
      case TBeyondScript::Complain:
        ADD_FAILURE() << "asked " << index + 1 << " times, scripted " << Answers.size();
        return false;
      case TBeyondScript::AnswerNo:
        return false;
      case TBeyondScript::Throw:
        throw std::runtime_error("the prompt cannot be shown");
    }
    return false;
  }

  std::atomic<std::size_t> Asked{0};

 private:
  std::mutex Guard;
  const std::vector<bool> Answers;
  const TBeyondScript Beyond;
};
