// The transfer commands behind the four buttons, free of any toolkit.
#pragma once

#include <memory>
#include <string_view>

#include "CommandWindow.h"
#include "Unit2.h"
#include "UploadControl.h"
#include "WindowLink.h"

// The most recently started worker, or none. Written by Start, read by Pause and Cancel, on the
// UI thread only; never cleared.
extern std::shared_ptr<TUploadFile> ActiveUpload;

// The four transfer commands, Select file, Start, Pause and Cancel, with the steps they take on
// ResumeOffset, ActiveUpload, the window and the worker. Both windows bind their buttons' clicks
// to these and run them on the UI thread. A failure that escapes a command (only Start's creation
// of the worker is unprotected) is the window's to show in its standard error report; every other
// failure is one log line and Idle.
class TTransferCommands {
 public:
  // Every worker started here reports to and asks `link`, through a link of its own that keeps
  // its button states from the window once a newer Start has replaced it; without `control`,
  // the engine.
  TTransferCommands(TCommandWindow& window, std::shared_ptr<TWindowLink> link,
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
  const std::shared_ptr<TWindowLink> Link;
  const std::unique_ptr<TUploadControl> Control;
};
