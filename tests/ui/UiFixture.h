// The window suites' fixture and helpers.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QMessageBox>
#include <QString>
#include <QTemporaryDir>

#include "FormServer.h"
#include "HeldReply.h"
#include "LogLines.h"
#include "PatternFile.h"
#include "TempFolder.h"
#include "Unit1.h"

// WritePatternFile in a Qt temporary folder, its path as the window's boxes hold it.
QString WritePatternFile(const QTemporaryDir& folder, std::int64_t size,
                         const QString& name = QStringLiteral("upload.bin"));

// How long any wait of these suites may take before the test fails instead of hanging.
inline constexpr int WaitBound = 30000;

// Answers the window's file chooser from a queue: a path, or nothing for a cancelled chooser.
class TAnsweringChooser final : public TFileChooser {
 public:
  bool Execute(QString& path) override;

  std::deque<std::optional<QString>> Answers;
  int Calls = 0;
};

// The window on a real engine, shown under the offscreen platform, with files in a temporary
// folder and a form server on 127.0.0.1.
class FormFixture : public testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Shows a new window; `control` replaces the engine calls of the commands when given.
  void ShowForm(std::unique_ptr<TUploadControl> control = nullptr);
  // Server on `port` (0: any free port) whose request `index` is answered with `replies[index]`
  // ("0" beyond them), after Gate lets it go when Gate holds that index.
  void StartServer(std::vector<std::string> replies = {}, int port = 0);
  // Waits, with the event loop running, until the request Gate holds has come.
  bool WaitUntilHeld();

  // Chooses `path` through Select file and puts the server's address into the address box.
  void ChooseFile(const QString& path);
  // Starts an upload of a file of `size` bytes through the window, the server holding the reply
  // to request `heldRequest`; true once that request has arrived.
  bool StartHeldUpload(int heldRequest, std::int64_t size);
  // Starts an upload of a file of `size` bytes to a port that refuses; the retry prompt's box, or
  // nullptr when it did not show.
  QMessageBox* StartRefusedUpload(std::int64_t size, int port);
  void Click(QWidget* button);
  bool WaitUntil(const std::function<bool()>& condition);
  std::vector<std::string> Lines() const;
  bool Logged(const std::string& line) const;
  // The buttons' enabled flags as "Start Pause Select Cancel", 1 for enabled.
  std::string Buttons() const;
  // The file as the server reassembled it from the blocks it received, each placed at its
  // position, and the positions in arrival order.
  std::string Reassembled() const;
  std::vector<std::int64_t> Positions() const;

  QTemporaryDir Folder;
  std::unique_ptr<TForm1> Form;
  TAnsweringChooser* Chooser = nullptr;
  // Replaced, if at all, before StartServer: the server holds on to the one it was started with.
  std::unique_ptr<THeldReply> Gate = std::make_unique<THeldReply>();
  std::unique_ptr<TFormServer> Server;
};

// FormFixture::Buttons() in each button state: "Start Pause Select Cancel", 1 for enabled.
inline const std::string IdleButtons = "0 0 1 0";
inline const std::string FileChosenButtons = "1 0 0 0";
inline const std::string RunningButtons = "0 1 0 1";
inline const std::string PausedButtons = "1 0 0 1";

// The retry prompt's box once it is shown, or nullptr after WaitBound.
QMessageBox* WaitForPrompt();
// Calls `answer` with the next modal dialog once it is shown (for dialogs run with exec()).
void AnswerNextModal(std::function<void(QWidget*)> answer);
