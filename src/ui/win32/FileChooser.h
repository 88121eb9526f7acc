// The Win32 file chooser of Select file.
#pragma once

#include <optional>
#include <string>

#include <windows.h>

// The file chooser of Select file: a full path, or nothing when the user cancelled.
class TFileChooser {
 public:
  virtual ~TFileChooser() = default;
  virtual std::optional<std::wstring> Choose(HWND owner) = 0;
};

// The system's open dialog in its explorer form: resizable, no filter, one file, no read-only
// box, a typed name returned whether or not the file exists. It opens on the path it returned
// last. Its buffer holds the longest path the wide API takes, not MAX_PATH.
class TOpenDialog final : public TFileChooser {
 public:
  std::optional<std::wstring> Choose(HWND owner) override;

 private:
  std::wstring LastPath;
};
