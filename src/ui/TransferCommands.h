#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "Unit2.h"
#include "UploadControl.h"
#include "WorkerLink.h"

// The most recently started worker, or none. Written by Start, read by Pause and Cancel, on the
// UI thread only; never cleared.
extern std::shared_ptr<TUploadFile> ActiveUpload;

// What the commands need of a window, whatever its toolkit. The log and the button state may be
// set from any thread (TUploadReport: off the UI thread each call is queued to it, in the order
// made); everything else is called on the UI thread only.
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
};

// The four transfer commands, Select file, Start, Pause and Cancel, with the steps they take on
// ResumeOffset, ActiveUpload, the window and the worker. Both windows bind their buttons' clicks
// to these and run them on the UI thread. A failure that escapes a command (only Start's creation
// of the worker is unprotected) is the window's to show in its standard error report; every other
// failure is one log line and Idle.
class TTransferCommands {
 public:
  // `link` is what every worker started here reports to and asks; without `control`, the engine.
  TTransferCommands(TCommandWindow& window, std::shared_ptr<TWorkerLink> link,
                    std::unique_ptr<TUploadControl> control = nullptr);

  void SelectFile();  // Button3Click
  void Start();       // Button1Click
  void Pause();       // Button2Click
  void Cancel();      // Button4Click

 private:
  // Runs `step`; on any failure appends `failureLine` and sets Idle.
  template <typename TStep>
  void Protect(TStep step, std::string_view failureLine);
  void Log(std::string_view line);

  TCommandWindow& Window;
  const std::shared_ptr<TWorkerLink> Link;
  const std::unique_ptr<TUploadControl> Control;
};
