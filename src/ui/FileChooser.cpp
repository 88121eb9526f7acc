/*
 * Asks the user for one file through a single dialog, built on first use and reused after that.
 * Each accepted path is remembered, so the next run opens in its folder with it selected.
 */
#include "FileChooser.h"

#include <QDir>
#include <QFileDialog>

TOpenDialog::TOpenDialog(QWidget* parent) : Parent(parent) {}

TOpenDialog::~TOpenDialog() = default;

QFileDialog& TOpenDialog::Dialog() {
  if (!FileDialog) {
    FileDialog = std::make_unique<QFileDialog>(Parent);
    FileDialog->setAcceptMode(QFileDialog::AcceptOpen);
    // AnyFile: a name typed for a file that does not exist is returned as typed.
    FileDialog->setFileMode(QFileDialog::AnyFile);
    FileDialog->setSizeGripEnabled(true);
  }
  return *FileDialog;
}

bool TOpenDialog::Execute(QString& path) {
  QFileDialog& dialog = Dialog();
  if (!LastPath.isEmpty()) {
    dialog.setDirectory(QFileInfo(LastPath).absolutePath());
    dialog.selectFile(LastPath);
  }
  if (dialog.exec() != QDialog::Accepted) {
    return false;
  }
  const QStringList chosen = dialog.selectedFiles();
  if (chosen.isEmpty()) {
    return false;
  }
  // Reached only on acceptance: a cancelled run leaves both `path` and the remembered file as they
  // were.
  LastPath = chosen.first();
  path = QDir::toNativeSeparators(LastPath);
  return true;
}
