// The main window in Qt, TForm1.
#pragma once

#include <memory>

#include <QWidget>

#include "FileChooser.h"
#include "TransferCommands.h"
#include "Unit2.h"
#include "UploadControl.h"
#include "WindowLayout.h"
#include "WindowLink.h"

class QLabel;
class QLineEdit;
class QListView;
class QPushButton;
class QScrollArea;
class TLogModel;

// The main window: the address and path boxes, the four command buttons, the log list and the
// file chooser. Its buttons run the shared transfer commands; the window only draws, shows the
// chooser and the prompt, and carries lines and states to its UI thread. Texts cross into Qt at
// TextEdge.h; log lines stay UTF-8, as the log list keeps them.
//
// Its log and button state may be set from any thread: off the UI thread each call is queued to
// it, in the order made. Workers reach the window only through a shared link that the window cuts
// when it goes, so nothing of a worker touches it afterwards.
class TForm1 final : public QWidget, public TCommandWindow {
 public:
  // Without a chooser the window's own open-file dialog is used; without a control, the engine.
  explicit TForm1(std::unique_ptr<TFileChooser> chooser = nullptr,
                  std::unique_ptr<TUploadControl> control = nullptr);
  ~TForm1() override;

  void AppendLog(const std::string& line) override;
  void SetButtonState(TButtonState state) override;
  std::optional<std::filesystem::path> ChooseFile() override;
  std::filesystem::path PathBoxText() const override;
  void SetPathBoxText(const std::filesystem::path& path) override;
  std::string AddressBoxBytes() const override;
  void RunOnUiThread(std::function<void()> call) override;
  TButtonState ButtonState() const { return State; }
  const TLogModel& Log() const { return *LogLines; }

  // The command handlers, bound to the buttons' clicks.
  void Button3Click(QObject* Sender);
  void Button1Click(QObject* Sender);
  void Button2Click(QObject* Sender);
  void Button4Click(QObject* Sender);

  QLabel* Label1;
  QLabel* Label2;
  QPushButton* Button1;
  QListView* ListBox1;
  QPushButton* Button2;
  QLineEdit* Edit1;
  QLineEdit* Edit2;
  QPushButton* Button3;
  QPushButton* Button4;
  std::unique_ptr<TFileChooser> OpenDialog1;

 private:
  void CreateControls();
  QWidget* MakeControl(const TControlDesign& design, QWidget* client);
  void BindCommands();
  // Runs a command handler; a failure that escapes it goes to the standard error report.
  void RunCommand(void (TForm1::*handler)(QObject*), QObject* sender);
  void ApplyButtonState(TButtonState state);
  // The standard error report for a failure that escaped a command.
  void ShowErrorReport(const QString& text);

  QScrollArea* Scroller;
  TLogModel* LogLines;
  TButtonState State = TButtonState::Idle;
  std::shared_ptr<TWindowLink> Link;
  std::unique_ptr<TTransferCommands> Commands;
};
