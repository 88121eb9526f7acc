#pragma once

#include <memory>

#include <QString>

#include "Unit2.h"

class TUploadReport;
class TRetryPrompt;

// The calls the commands make on the engine. Tests override them to make a step fail.
class TUploadControl {
 public:
  virtual ~TUploadControl() = default;

  // A new worker, not yet running, that reports to `report` and asks `prompt`. Whoever holds
  // the worker also keeps `owner` alive, which holds the report and the prompt.
  virtual std::shared_ptr<TUploadFile> Create(const QString& address, const QString& path,
                                              const std::shared_ptr<void>& owner,
                                              TUploadReport& report, TRetryPrompt& prompt,
                                              std::shared_ptr<TUploadFile> previous);
  // Lets the worker run; throws when its thread cannot be started.
  virtual void Run(TUploadFile& upload);
  virtual void Pause(TUploadFile& upload);
  virtual void Cancel(TUploadFile& upload);
};
