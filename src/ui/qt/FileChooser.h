// The Qt file chooser of Select file.
#pragma once

#include <memory>

#include <QString>

class QFileDialog;
class QWidget;

// Asks the user for one file. Tests put their own answer behind this.
class TFileChooser {
 public:
  virtual ~TFileChooser() = default;
  // True with one full path (native separators), false when the user cancelled or it failed.
  virtual bool Execute(QString& path) = 0;
};

// The window's open-file dialog: one dialog for the window's life, any file, no filter, one
// file; a typed name is taken whether or not such a file exists; it reopens on the last chosen
// path. The path is returned whole, however long.
class TOpenDialog final : public TFileChooser {
 public:
  explicit TOpenDialog(QWidget* parent);
  ~TOpenDialog() override;

  bool Execute(QString& path) override;

  // The dialog itself, made when first needed.
  QFileDialog& Dialog();

 private:
  QWidget* Parent;
  std::unique_ptr<QFileDialog> FileDialog;
  QString LastPath;
};
