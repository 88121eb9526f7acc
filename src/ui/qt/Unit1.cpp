// The main window in Qt: its controls built from the shared design, their font, and the button
// handlers.
#include "Unit1.h"

#include <array>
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
#include "MessageBoxPrompt.h"
#include "MimeContentTypes.h"
#include "ProgramTexts.h"
#include "TextEdge.h"
#include "WindowLayout.h"

using namespace Qt::Literals::StringLiterals;

namespace {

QFont WindowFont() {
  // "宋体" where it is installed, else a CJK face that fontconfig or Windows has.
  QFont font(u"宋体"_s);
  font.setFamilies({u"宋体"_s, u"SimSun"_s, u"WenQuanYi Micro Hei"_s, u"Noto Sans CJK SC"_s});
  // Pixels, not points, so that the text keeps fitting the 12-pixel-high label rectangles whatever
  // the screen's resolution setting.
  font.setPixelSize(12);
  return font;
}

QPushButton* MakeButton(const QString& caption, QWidget* parent) {
  auto* button = new QPushButton(caption, parent);
  // No default button: Enter and Escape trigger nothing.
  button->setAutoDefault(false);
  button->setDefault(false);
  return button;
}

QLineEdit* MakeEdit(QWidget* parent) {
  auto* edit = new QLineEdit(parent);
  edit->setMaxLength(std::numeric_limits<int>::max());
  return edit;
}

QLabel* MakeLabel(const QString& caption, QWidget* parent) {
  auto* label = new QLabel(caption, parent);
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

  move(DesignOuterRect.Left, DesignOuterRect.Top);
  resize(DesignClientSize.Width, DesignClientSize.Height);
}

TForm1::~TForm1() {
  // Done before any member or child widget is destroyed: the link is shared and can outlive the
  // window.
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
  auto* layout = new TAnchorLayout(client);
  LogLines = new TLogModel(this);

  // In creation order, placed by the shared design.
  std::array<QWidget*, ControlCount> controls{};
  for (const TControlDesign& design : WindowControls) {
    QWidget* control = MakeControl(design, client);
    control->setObjectName(QString::fromLatin1(design.Name));
    control->setEnabled(design.Enabled);
    layout->AddWidget(control, design.Id);
    controls[IndexOf(design.Id)] = control;
  }
  const auto control = [&](TControlId id) { return controls[IndexOf(id)]; };
  Label1 = static_cast<QLabel*>(control(TControlId::Label1));
  Label2 = static_cast<QLabel*>(control(TControlId::Label2));
  Button1 = static_cast<QPushButton*>(control(TControlId::Button1));
  ListBox1 = static_cast<QListView*>(control(TControlId::ListBox1));
  Button2 = static_cast<QPushButton*>(control(TControlId::Button2));
  Edit1 = static_cast<QLineEdit*>(control(TControlId::Edit1));
  Edit2 = static_cast<QLineEdit*>(control(TControlId::Edit2));
  Button3 = static_cast<QPushButton*>(control(TControlId::Button3));
  Button4 = static_cast<QPushButton*>(control(TControlId::Button4));

  Scroller->setWidget(client);

  const std::array<TControlId, 7>& tabOrder = TabOrder();
  for (std::size_t i = 1; i < tabOrder.size(); ++i) {
    setTabOrder(control(tabOrder[i - 1]), control(tabOrder[i]));
  }
  ApplyButtonState(TButtonState::Idle);
  // At start Start is disabled, so this is the log list.
  for (TControlId id : tabOrder) {
    if (control(id)->isEnabled() && (control(id)->focusPolicy() & Qt::TabFocus)) {
      control(id)->setFocus();
      break;
    }
  }
}

QWidget* TForm1::MakeControl(const TControlDesign& design, QWidget* client) {
  const QString caption = TextFromUtf8(design.Caption);
  switch (design.Kind) {
    case TControlKind::Label:
      return MakeLabel(caption, client);
    case TControlKind::PushButton:
      return MakeButton(caption, client);
    case TControlKind::EditBox:
      return MakeEdit(client);
    case TControlKind::ListBox:
      break;
  }
  auto* list = new TLogListView(client);
  list->setModel(LogLines);
  return list;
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
  // Qt does not support exceptions passing through its event loop, so none may leave a click's
  // slot.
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
  // Off the UI thread, SetButtonState returns before this is reached, so ButtonState() may still
  // give the old value.
  State = state;
}

std::optional<std::filesystem::path> TForm1::ChooseFile() {
  QString path;
  if (!OpenDialog1->Execute(path)) {
    // Cancelled or failed alike; the path box is not touched here.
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
  // An exception from a command passes through its handler; RunCommand reports it for clicks,
  // while a direct caller gets it.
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
