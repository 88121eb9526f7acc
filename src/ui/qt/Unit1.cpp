#include "Unit1.h"

#include <limits>

#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMetaObject>
#include <QPushButton>
#include <QScrollArea>
#include <QThread>
#include <QVBoxLayout>

#include "AnchorLayout.h"
#include "ButtonStates.h"
#include "LogListView.h"
#include "LogModel.h"
#include "MimeContentTypes.h"
#include "ProgramTexts.h"
#include "RetryPrompt.h"
#include "TextEdge.h"

using namespace Qt::Literals::StringLiterals;

namespace {

// The client area the controls' rectangles are laid out for.
constexpr QSize DesignClientSize(413, 385);
constexpr QPoint OuterPlace(341, 202);

QFont WindowFont() {
  // "宋体" where it is installed, else a CJK face that fontconfig or Windows has.
  QFont font(u"宋体"_s);
  font.setFamilies({u"宋体"_s, u"SimSun"_s, u"WenQuanYi Micro Hei"_s, u"Noto Sans CJK SC"_s});
  font.setPixelSize(12);
  return font;
}

QPushButton* MakeButton(const QString& name, const QString& caption, QWidget* parent) {
  auto* button = new QPushButton(caption, parent);
  button->setObjectName(name);
  // No default button: Enter and Escape trigger nothing.
  button->setAutoDefault(false);
  button->setDefault(false);
  return button;
}

QLineEdit* MakeEdit(const QString& name, QWidget* parent) {
  auto* edit = new QLineEdit(parent);
  edit->setObjectName(name);
  edit->setMaxLength(std::numeric_limits<int>::max());
  return edit;
}

QLabel* MakeLabel(const QString& name, const QString& caption, QWidget* parent) {
  auto* label = new QLabel(caption, parent);
  label->setObjectName(name);
  label->setTextFormat(Qt::PlainText);
  return label;
}

}  // namespace

TForm1::TForm1(std::unique_ptr<TFileChooser> chooser, std::unique_ptr<TUploadControl> control)
    : OpenDialog1(std::move(chooser)) {
  setObjectName(u"Form1"_s);
  setWindowTitle(TextFromUtf8(ProgramTexts::Caption));
  setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint);
  QPalette colours = palette();
  colours.setColor(QPalette::Window, colours.color(QPalette::Button));
  setPalette(colours);
  setAutoFillBackground(true);
  setFont(WindowFont());

  if (!OpenDialog1) {
    OpenDialog1 = std::make_unique<TOpenDialog>(this);
  }
  Link = std::make_shared<TWindowLink>(*this, std::make_unique<TMessageBoxPrompt>(this),
                                       std::make_unique<TMimeDatabaseContentTypes>());
  Commands = std::make_unique<TTransferCommands>(*this, Link, std::move(control));

  CreateControls();
  BindCommands();

  move(OuterPlace);
  resize(DesignClientSize);
}

TForm1::~TForm1() {
  Link->Detach();
}

void TForm1::CreateControls() {
  // The controls sit on a client area inside a scroll area, which shows scroll bars once the
  // window is smaller than the controls of fixed size need.
  Scroller = new QScrollArea(this);
  Scroller->setObjectName(u"Scroller"_s);
  Scroller->setFrameShape(QFrame::NoFrame);
  Scroller->setFocusPolicy(Qt::NoFocus);
  Scroller->setWidgetResizable(true);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(Scroller);

  auto* client = new QWidget;
  client->setObjectName(u"ClientArea"_s);
  auto* layout = new TAnchorLayout(DesignClientSize, client);
  using TAnchor = TAnchorLayout::TAnchor;
  const int all = TAnchor::Right | TAnchor::Bottom;

  // In creation order, with the design-time rectangles.
  Label1 = MakeLabel(u"Label1"_s, TextFromUtf8(ProgramTexts::AddressLabel), client);
  layout->AddWidget(Label1, {8, 16, 60, 12}, TAnchor::LeftTop);
  Label2 = MakeLabel(u"Label2"_s, TextFromUtf8(ProgramTexts::PathLabel), client);
  layout->AddWidget(Label2, {8, 48, 60, 12}, TAnchor::LeftTop);
  Button1 = MakeButton(u"Button1"_s, TextFromUtf8(ProgramTexts::StartButton), client);
  layout->AddWidget(Button1, {168, 72, 65, 25}, TAnchor::LeftTop);
  LogLines = new TLogModel(this);
  auto* list = new TLogListView(client);
  list->setObjectName(u"ListBox1"_s);
  list->setModel(LogLines);
  ListBox1 = list;
  layout->AddWidget(ListBox1, {8, 104, 396, 273}, all);
  Button2 = MakeButton(u"Button2"_s, TextFromUtf8(ProgramTexts::PauseButton), client);
  layout->AddWidget(Button2, {240, 72, 65, 25}, TAnchor::LeftTop);
  Edit1 = MakeEdit(u"Edit1"_s, client);
  layout->AddWidget(Edit1, {72, 40, 332, 20}, TAnchor::Right);
  Edit2 = MakeEdit(u"Edit2"_s, client);
  layout->AddWidget(Edit2, {72, 8, 332, 20}, TAnchor::Right);
  Button3 = MakeButton(u"Button3"_s, TextFromUtf8(ProgramTexts::SelectFileButton), client);
  layout->AddWidget(Button3, {72, 72, 89, 25}, TAnchor::LeftTop);
  Button4 = MakeButton(u"Button4"_s, TextFromUtf8(ProgramTexts::CancelButton), client);
  layout->AddWidget(Button4, {312, 72, 65, 25}, TAnchor::LeftTop);

  Scroller->setWidget(client);

  QWidget* const tabOrder[] = {Button1, ListBox1, Button2, Edit1, Edit2, Button3, Button4};
  for (std::size_t i = 1; i < std::size(tabOrder); ++i) {
    setTabOrder(tabOrder[i - 1], tabOrder[i]);
  }
  // At start Start is disabled, so this is the log list.
  ApplyButtonState(TButtonState::Idle);
  for (QWidget* control : tabOrder) {
    if (control->isEnabled() && (control->focusPolicy() & Qt::TabFocus)) {
      control->setFocus();
      break;
    }
  }
}

void TForm1::BindCommands() {
  connect(Button3, &QPushButton::clicked, this,
          [this] { RunCommand(&TForm1::Button3Click, Button3); });
  connect(Button1, &QPushButton::clicked, this,
          [this] { RunCommand(&TForm1::Button1Click, Button1); });
  connect(Button2, &QPushButton::clicked, this,
          [this] { RunCommand(&TForm1::Button2Click, Button2); });
  connect(Button4, &QPushButton::clicked, this,
          [this] { RunCommand(&TForm1::Button4Click, Button4); });
}

void TForm1::RunCommand(void (TForm1::*handler)(QObject*), QObject* sender) {
  try {
    (this->*handler)(sender);
  } catch (const std::exception& failure) {
    ShowErrorReport(QString::fromLocal8Bit(failure.what()));
  } catch (...) {
    ShowErrorReport(u"Unknown error"_s);
  }
}

void TForm1::ShowErrorReport(const QString& text) {
  QMessageBox::critical(this, QGuiApplication::applicationDisplayName(), text);
}

void TForm1::RunOnUiThread(std::function<void()> call) {
  if (QThread::currentThread() == thread()) {
    call();
  } else {
    QMetaObject::invokeMethod(this, std::move(call), Qt::QueuedConnection);
  }
}

void TForm1::AppendLog(const std::string& line) {
  RunOnUiThread([this, line] { LogLines->AppendUtf8(line); });
}

void TForm1::SetButtonState(TButtonState state) {
  RunOnUiThread([this, state] { ApplyButtonState(state); });
}

void TForm1::ApplyButtonState(TButtonState state) {
  const TEnabledButtons enabled = EnabledButtons(state);
  Button1->setEnabled(enabled.Start);
  Button2->setEnabled(enabled.Pause);
  Button3->setEnabled(enabled.SelectFile);
  Button4->setEnabled(enabled.Cancel);
  State = state;
}

std::optional<std::filesystem::path> TForm1::ChooseFile() {
  QString path;
  if (!OpenDialog1->Execute(path)) {
    return std::nullopt;
  }
  return PathFromText(path);
}

std::filesystem::path TForm1::PathBoxText() const {
  return PathFromText(Edit1->text());
}

void TForm1::SetPathBoxText(const std::filesystem::path& path) {
  Edit1->setText(TextFromPath(path));
}

std::string TForm1::AddressBoxBytes() const {
  return UploadAddressBytes(Edit2->text());
}

// Select file.
void TForm1::Button3Click(QObject*) {
  Commands->SelectFile();
}

// Start.
void TForm1::Button1Click(QObject*) {
  Commands->Start();
}

// Pause.
void TForm1::Button2Click(QObject*) {
  Commands->Pause();
}

// Cancel.
void TForm1::Button4Click(QObject*) {
  Commands->Cancel();
}
