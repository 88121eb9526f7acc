// The engine calls that the transfer commands make, overridable by the tests.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "Unit2.h"

// The calls the commands make on the engine. Tests override them to make a step fail.
class TUploadControl {
 public:
  virtual ~TUploadControl() = default;

  // A new worker, not yet running, for `address` (the system's 8-bit bytes) and `path`, that
  // reports to and asks `link` and holds it as long as it lives.
  virtual std::shared_ptr<TUploadFile> Create(std::string address, std::filesystem::path path,
                                              std::shared_ptr<TWorkerLink> link,
                                              std::shared_ptr<TUploadFile> previous);
  // Lets the worker run; throws when its thread cannot be started.
  virtual void Run(TUploadFile& upload);
  virtual void Pause(TUploadFile& upload);
  virtual void Cancel(TUploadFile& upload);
};
