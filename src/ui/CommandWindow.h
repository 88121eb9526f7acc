// The window as the transfer commands see it, whatever its toolkit.
#pragma once

// What the transfer commands and the workers they start need of a window, whatever its toolkit.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "WorkerLink.h"

// The log and the button state may be set from any thread (TUploadReport: off the UI thread each
// call is queued to it, in the order made); everything else is called on the UI thread only.
class TCommandWindow : public TUploadReport {
 public:
  // Shows the file chooser and waits for it: one full path, or nothing when the user cancelled
  // or the chooser failed.
  virtual std::optional<std::filesystem::path> ChooseFile() = 0;
  // The path box's text as it stands, and its replacement.
  virtual std::filesystem::path PathBoxText() const = 0;
  virtual void SetPathBoxText(const std::filesystem::path& path) = 0;
  // The address box's text as it stands, in the system's 8-bit encoding (UTF-8 on Linux, the ANSI
  // code page on Windows), each backslash turned into "/" on characters before encoding.
  virtual std::string AddressBoxBytes() const = 0;
  // Runs `call` on the UI thread: at once when called there, else queued behind the log lines
  // and states made before it. Dropped once the window is gone.
  virtual void RunOnUiThread(std::function<void()> call) = 0;
};
