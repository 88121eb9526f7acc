// The Qt file chooser: the open dialog set up, shown and read.
#include "FileChooser.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>

using namespace Qt::Literals::StringLiterals;

namespace {

// Qt's own dialog names its parts; none of these lookups may fail loudly, since a native or
// changed dialog may not have them.
QLineEdit* NameBox(QFileDialog& dialog) {
  return dialog.findChild<QLineEdit*>(u"fileNameEdit"_s);
}

// Every file is listed and there is no choice of file types, so the "Files of type" row goes.
void HideFileTypeRow(QFileDialog& dialog) {
  for (const QString& name : {u"fileTypeLabel"_s, u"fileTypeCombo"_s}) {
    if (QWidget* part = dialog.findChild<QWidget*>(name)) {
      part->hide();
    }
  }
}

// The name box completes names from the folder listings, which a worker thread of Qt's reads.
// When a name is typed into a folder not yet listed and the dialog closes before the listing
// arrives, Qt opens the completion list anyway, over the main window, where it takes the next
// click. Taking the focus from the name box as the dialog closes ends such a pending completion.
void EndNameCompletion(QFileDialog& dialog) {
  QLineEdit* nameBox = NameBox(dialog);
  if (nameBox == nullptr) {
    return;
  }
  if (QCompleter* completer = nameBox->completer(); completer != nullptr && completer->popup()) {
    completer->popup()->hide();
  }
  nameBox->clearFocus();
}

}  // namespace

TOpenDialog::TOpenDialog(QWidget* parent) : Parent(parent) {}

TOpenDialog::~TOpenDialog() = default;

QFileDialog& TOpenDialog::Dialog() {
  if (!FileDialog) {
    FileDialog = std::make_unique<QFileDialog>(Parent);
    FileDialog->setAcceptMode(QFileDialog::AcceptOpen);
    // AnyFile: a name typed for a file that does not exist is returned as typed.
    FileDialog->setFileMode(QFileDialog::AnyFile);
    FileDialog->setSizeGripEnabled(true);
    HideFileTypeRow(*FileDialog);
    QFileDialog* dialog = FileDialog.get();
    QObject::connect(dialog, &QDialog::finished, dialog, [dialog] { EndNameCompletion(*dialog); });
  }
  return *FileDialog;
}

bool TOpenDialog::Execute(QString& path) {
  QFileDialog& dialog = Dialog();
  if (!LastPath.isEmpty()) {
    dialog.setDirectory(QFileInfo(LastPath).absolutePath());
    dialog.selectFile(LastPath);
  }
  if (QLineEdit* nameBox = NameBox(dialog)) {
    // The name box shows the whole last path, not only its file name, and has the focus.
    if (!LastPath.isEmpty()) {
      nameBox->setText(QDir::toNativeSeparators(LastPath));
    }
    nameBox->setFocus();
  }
  if (dialog.exec() != QDialog::Accepted) {
    return false;
  }
  const QStringList chosen = dialog.selectedFiles();
  if (chosen.isEmpty()) {
    return false;
  }
  LastPath = chosen.first();
  path = QDir::toNativeSeparators(LastPath);
  return true;
}
