// Tests of the Qt main window against the shared design.
#include <thread>

#include <QApplication>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include "FileChooser.h"
#include "LogModel.h"
#include "TextEdge.h"
#include "UiFixture.h"
#include "WindowLayout.h"

using namespace Qt::Literals::StringLiterals;

namespace {

using MainWindowTest = FormFixture;

QRect RectOf(const TLayoutRect& rect) {
  return {rect.Left, rect.Top, rect.Width, rect.Height};
}

// Looks the control up by its object name, which must equal the design's name. The result is null
// when no child has that name.
QWidget* ControlOf(const TForm1& form, const TControlDesign& control) {
  return form.findChild<QWidget*>(QString::fromLatin1(control.Name));
}

// A control that is no label, button or edit box, such as the log list, yields an empty string.
QString Caption(const QWidget* control) {
  if (auto* label = qobject_cast<const QLabel*>(control)) {
    return label->text();
  }
  if (auto* button = qobject_cast<const QPushButton*>(control)) {
    return button->text();
  }
  if (auto* edit = qobject_cast<const QLineEdit*>(control)) {
    return edit->text();
  }
  return {};
}

TEST_F(MainWindowTest, StartsWithEmptyBoxesOnlySelectFileEnabledAndFocusInTheLog) {
  ShowForm();
  QApplication::setActiveWindow(Form.get());

  EXPECT_EQ(Form->objectName(), u"Form1"_s);
  EXPECT_EQ(Form->windowTitle(), u"断点续传[上传]"_s);
  EXPECT_EQ(Form->frameGeometry().topLeft(), QPoint(341, 202));
  EXPECT_EQ(Form->size(), QSize(413, 385));
  EXPECT_FALSE(Form->isMaximized());
  EXPECT_TRUE(Form->windowFlags() & Qt::WindowMinimizeButtonHint);
  EXPECT_TRUE(Form->windowFlags() & Qt::WindowMaximizeButtonHint);
  EXPECT_EQ(Form->palette().color(QPalette::Window), Form->palette().color(QPalette::Button));
  EXPECT_EQ(Form->font().families().value(0), u"宋体"_s);
  EXPECT_GT(Form->font().families().size(), 1) << "a CJK face where 宋体 is missing";
  EXPECT_EQ(Form->font().pixelSize(), 12);
  EXPECT_FALSE(Form->font().bold() || Form->font().italic() || Form->font().underline());

  EXPECT_TRUE(Form->Edit1->text().isEmpty());
  EXPECT_TRUE(Form->Edit2->text().isEmpty());
  EXPECT_EQ(Form->Log().rowCount(), 0);
  EXPECT_EQ(Buttons(), IdleButtons);
  EXPECT_EQ(Form->ButtonState(), TButtonState::Idle);
  // Activation can reach the window later than the call that asks for it, so the focus is awaited
  // before it is compared.
  ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() != nullptr; }));
  EXPECT_EQ(QApplication::focusWidget(), Form->ListBox1);
}

TEST_F(MainWindowTest, ControlsHaveTheirCaptionsPlacesAndCreationOrder) {
  ShowForm();
  std::vector<std::string> created;
  // QObject keeps children in the order they were added, which makes this list the creation order.
  // Child objects that are no widgets, such as layouts, are passed over.
  for (QObject* child : Form->Label1->parentWidget()->children()) {
    if (child->isWidgetType()) {
      created.push_back(child->objectName().toStdString());
    }
  }
  std::vector<std::string> expected;
  for (const TControlDesign& design : WindowControls) {
    expected.emplace_back(design.Name);
  }
  EXPECT_EQ(created, expected);

  for (const TControlDesign& design : WindowControls) {
    SCOPED_TRACE(design.Name);
    QWidget* control = ControlOf(*Form, design);
    ASSERT_NE(control, nullptr);
    EXPECT_EQ(control->geometry(), RectOf(design.Rect));
    EXPECT_EQ(Caption(control), TextFromUtf8(design.Caption));
    EXPECT_FALSE(Caption(control).contains(u'&')) << "no accelerators";
    EXPECT_EQ(control->isEnabled(), design.Enabled);
    EXPECT_EQ(control->font(), Form->font());
  }
}

TEST_F(MainWindowTest, TabOrderRunsThroughTheControlsAndSkipsDisabledButtons) {
  ShowForm();
  std::vector<QWidget*> chain;
  QWidget* widget = Form->Button1;
  // The focus chain is a ring that also holds widgets Tab never stops at, so the policy filters
  // them out. Disabled buttons keep their policy and stay in the list. The limit of 20 ends the
  // walk if the ring does not lead back to Button1.
  do {
    if (widget->focusPolicy() & Qt::TabFocus) {
      chain.push_back(widget);
    }
    widget = widget->nextInFocusChain();
  } while (widget != Form->Button1 && chain.size() < 20);
  std::vector<QWidget*> tabOrder;
  for (TControlId id : TabOrder()) {
    tabOrder.push_back(ControlOf(*Form, WindowControls[IndexOf(id)]));
  }
  EXPECT_EQ(chain, tabOrder);

  QApplication::setActiveWindow(Form.get());
  Form->ListBox1->setFocus();
  std::vector<QWidget*> visited;
  // Four presses from the list go once round the enabled controls and end on the list again; the
  // disabled buttons in between are skipped.
  for (int i = 0; i < 4; ++i) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    visited.push_back(QApplication::focusWidget());
  }
  EXPECT_EQ(visited,
            (std::vector<QWidget*>{Form->Edit1, Form->Edit2, Form->Button3, Form->ListBox1}));
}

TEST_F(MainWindowTest, ResizingMovesExactlyWhatTheAnchorsSay) {
  ShowForm();
  // Growing the width alone, the height alone and then both shows a control that follows the wrong
  // direction. The first case, for example, gives a window of 450 by 385.
  for (const QSize grow : {QSize(37, 0), QSize(0, 51), QSize(120, 80)}) {
    Form->resize(QSize(413, 385) + grow);
    QApplication::processEvents();
    const QSize client = Form->findChild<QScrollArea*>()->viewport()->size();
    // The viewport must be as large as the window: a scroll bar or frame would take room from it,
    // and the placement below is computed from this size.
    ASSERT_EQ(client, QSize(413, 385) + grow);
    const TWindowPlacement placement = PlaceControls({client.width(), client.height()}, DesignDpi);
    for (const TControlDesign& design : WindowControls) {
      SCOPED_TRACE(std::string(design.Name) + " grown by " + std::to_string(grow.width()) + "x" +
                   std::to_string(grow.height()));
      EXPECT_EQ(ControlOf(*Form, design)->geometry(), RectOf(placement.Rects[IndexOf(design.Id)]));
    }
  }
}

TEST_F(MainWindowTest, ShrinkingBelowTheButtonRowShowsScrollBars) {
  ShowForm();
  auto* scroller = Form->findChild<QScrollArea*>();
  ASSERT_NE(scroller, nullptr);
  EXPECT_FALSE(scroller->verticalScrollBar()->isVisible());
  EXPECT_FALSE(scroller->horizontalScrollBar()->isVisible());

  // Button4 spans 312 to 377 across and 72 to 97 down, so a window of 300 by 80 cuts it off in
  // both directions and needs both bars.
  Form->resize(300, 80);
  ASSERT_TRUE(QTest::qWaitFor([&] { return scroller->verticalScrollBar()->isVisible(); }));
  EXPECT_TRUE(scroller->horizontalScrollBar()->isVisible());
  EXPECT_EQ(Form->Button4->geometry(), QRect(312, 72, 65, 25)) << "fixed controls never move";

  Form->resize(413, 385);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !scroller->verticalScrollBar()->isVisible(); }));
  EXPECT_FALSE(scroller->horizontalScrollBar()->isVisible());
}

TEST_F(MainWindowTest, AppendingPastTheVisibleLinesKeepsTheView) {
  ShowForm();
  QListView* list = Form->ListBox1;
  for (int i = 0; i < 200; ++i) {
    Form->AppendLog("line " + std::to_string(i));
  }
  ASSERT_TRUE(QTest::qWaitFor([&] { return list->verticalScrollBar()->isVisible(); }));
  // The view stays at the first line; it does not follow the log to its end.
  EXPECT_EQ(list->verticalScrollBar()->value(), 0);
  EXPECT_EQ(list->visualRect(Form->Log().index(0)).height(), list->fontMetrics().height())
      << "one line of the font per item";

  list->verticalScrollBar()->setValue(50);
  QApplication::processEvents();
  // Rows are added only at the end, so the index of the top row stays comparable after the next
  // hundred lines.
  const QModelIndex top = list->indexAt(QPoint(1, 1));
  for (int i = 200; i < 300; ++i) {
    Form->AppendLog("line " + std::to_string(i));
  }
  // Waits until the list has laid out the new rows. Where the bar counts rows, its maximum cannot
  // pass 250 with the first 200 alone.
  ASSERT_TRUE(QTest::qWaitFor([&] { return list->verticalScrollBar()->maximum() > 250; }));
  EXPECT_EQ(list->indexAt(QPoint(1, 1)), top);
  EXPECT_FALSE(list->horizontalScrollBar()->isVisible());
  EXPECT_EQ(Form->Log().Line(299), u"line 299"_s);
}

// A line of one repeated full-width character, far longer than the list is wide. Cut at the
// edge, the last whole character cell inside the list still shows that character; elided, it
// would show the ellipsis instead.
TEST_F(MainWindowTest, ALongLineIsCutAtTheRightEdgeNotElided) {
  ShowForm();
  QListView* list = Form->ListBox1;
  const int cell = list->fontMetrics().horizontalAdvance(u"上"_s);
  Form->AppendLog(QString(200, u'上').toStdString());
  ASSERT_TRUE(QTest::qWaitFor([&] { return list->visualRect(Form->Log().index(0)).isValid(); }));

  const QRect item = list->visualRect(Form->Log().index(0));
  // Cuts the first line out of the drawn list: the full width of the viewport and the height of
  // one item.
  const QImage row = list->viewport()->grab().toImage().copy(
      0, item.top(), list->viewport()->width(), item.height());
  // The top right pixel stands for the background, so the text must leave that pixel free. Every
  // pixel of another colour counts as ink.
  const QRgb background = row.pixel(row.width() - 1, 0);
  int firstInk = 0;
  auto columnHasInk = [&](int x) {
    for (int y = 0; y < row.height(); ++y) {
      if (row.pixel(x, y) != background) {
        return true;
      }
    }
    return false;
  };
  // Finds the left edge of the first character, which is where the character cells are counted
  // from. The width bounds the search if nothing was drawn.
  while (firstInk < row.width() && !columnHasInk(firstInk)) {
    ++firstInk;
  }
  ASSERT_LT(firstInk, cell) << "the line is drawn";
  // Index of the last cell that fits whole. With a width of 400, ink from 3 and cells of 12, (400
  // - 3) / 12 is 33, less 1 gives 32: that cell starts at 387 and ends before 399.
  const int lastWholeCell = (row.width() - firstInk) / cell - 1;
  // With more than ten cells between them, the two compared pictures lie far apart and the check
  // cannot compare the first cell with itself.
  ASSERT_GT(lastWholeCell, 10);
  EXPECT_EQ(row.copy(firstInk + lastWholeCell * cell, 0, cell, row.height()),
            row.copy(firstInk, 0, cell, row.height()));
  EXPECT_EQ(list->horizontalScrollBar()->maximum(), 0) << "no horizontal scrolling";
}

TEST_F(MainWindowTest, EnterAndEscapeTriggerNothing) {
  StartServer();
  ShowForm();
  ChooseFile(WritePatternFile(Folder, 10));
  QApplication::setActiveWindow(Form.get());
  // The keys go to an edit box, where a default button would react, and to a button that has the
  // focus itself.
  for (QWidget* focus :
       {static_cast<QWidget*>(Form->Edit2), static_cast<QWidget*>(Form->Button1)}) {
    focus->setFocus();
    QTest::keyClick(focus, Qt::Key_Return);
    QTest::keyClick(focus, Qt::Key_Enter);
    QTest::keyClick(focus, Qt::Key_Escape);
  }
  QApplication::processEvents();
  EXPECT_EQ(Buttons(), FileChosenButtons);
  // Neither the buttons' state nor an upload may result from the keys, and Escape must not close
  // the window.
  EXPECT_FALSE(ActiveUpload);
  EXPECT_TRUE(Form->isVisible());
}

TEST_F(MainWindowTest, TheBoxesHaveNoLengthLimit) {
  ShowForm();
  // QLineEdit stops at 32767 characters unless told otherwise, so 100000 shows that the limit was
  // raised.
  const QString longText(100000, u'路');
  Form->Edit1->setText(longText);
  Form->Edit2->setText(longText);
  EXPECT_EQ(Form->Edit1->text(), longText);
  EXPECT_EQ(Form->Edit2->text(), longText);
}

TEST_F(MainWindowTest, LinesAndStatesFromAnotherThreadArriveInOrder) {
  ShowForm();
  // The worker mixes lines with state changes and ends on Idle. The last state inside the loop is
  // Paused, since 1999 is odd, so a final state applied out of order would show.
  std::thread worker([&] {
    for (int i = 0; i < 2000; ++i) {
      Form->AppendLog("line " + std::to_string(i));
      Form->SetButtonState(i % 2 == 0 ? TButtonState::Running : TButtonState::Paused);
    }
    Form->SetButtonState(TButtonState::Idle);
  });
  // Waiting this way keeps the event loop of the window's thread running while the worker sends.
  ASSERT_TRUE(QTest::qWaitFor([&] { return Form->Log().rowCount() == 2000; }, WaitBound));
  worker.join();
  // The Idle state is sent after the last line, so it may still be pending when the row count
  // reaches 2000.
  QApplication::processEvents();
  for (int i = 0; i < 2000; ++i) {
    ASSERT_EQ(Form->Log().Line(i), u"line %1"_s.arg(i));
  }
  EXPECT_EQ(Form->ButtonState(), TButtonState::Idle);
}

TEST(LogModelTest, KeepsEveryLineWholeAcrossChunks) {
  TLogModel model;
  std::vector<QString> lines;
  for (int i = 0; i < 30000; ++i) {
    lines.push_back(u"上传文件中...已上传[%1KB]"_s.arg(i));
  }
  // The oversized line, an empty one and a short one follow each other, so a wrong start or length
  // at any of them would spoil a neighbour.
  lines.push_back(QString(300000, u'长'));  // longer than a chunk
  lines.push_back({});
  lines.push_back(u"after"_s);
  for (const QString& line : lines) {
    model.Append(line);
  }
  // The list overload must add its lines behind those appended singly, in the list's order.
  model.Append(QStringList{u"bulk 1"_s, u"bulk 2"_s});
  lines.push_back(u"bulk 1"_s);
  lines.push_back(u"bulk 2"_s);

  ASSERT_EQ(model.rowCount(), static_cast<int>(lines.size()));
  for (std::size_t i = 0; i < lines.size(); ++i) {
    ASSERT_EQ(model.data(model.index(static_cast<int>(i)), Qt::DisplayRole).toString(), lines[i])
        << "row " << i;
  }
  EXPECT_FALSE(model.flags(model.index(0)) & Qt::ItemIsEditable);
}

// --- The open-file dialog -------------------------------------------------------------------

// Types `name` into the dialog's name box and accepts it.
void TypeAndAccept(QWidget* modal, const QString& name, QString* shownName = nullptr,
                   QString* shownFolder = nullptr) {
  auto* dialog = qobject_cast<QFileDialog*>(modal);
  ASSERT_NE(dialog, nullptr);
  auto* nameBox = dialog->findChild<QLineEdit*>(u"fileNameEdit"_s);
  ASSERT_NE(nameBox, nullptr);
  auto* fileTypes = dialog->findChild<QWidget*>(u"fileTypeCombo"_s);
  ASSERT_NE(fileTypes, nullptr);
  EXPECT_FALSE(fileTypes->isVisible()) << "no list of file types while the dialog shows";
  // Both texts are read before the name is typed, since they must show what the dialog opened
  // with.
  if (shownName) {
    *shownName = nameBox->text();
  }
  if (shownFolder) {
    *shownFolder = dialog->directory().absolutePath();
  }
  nameBox->setText(name);
  // Going through QDialog is needed because QFileDialog declares accept protected; the call is
  // virtual and still runs the file dialog's version.
  static_cast<QDialog*>(dialog)->accept();  // the dialog's own accept, as its Open button does
}

TEST_F(MainWindowTest, TheOpenDialogTakesTypedNamesAndReopensOnTheLastPath) {
  ShowForm();
  TOpenDialog chooser(Form.get());
  QFileDialog& dialog = chooser.Dialog();
  EXPECT_EQ(dialog.fileMode(), QFileDialog::AnyFile);
  // Qt's own title for an open dialog, and no row of file types.
  EXPECT_EQ(dialog.windowTitle(), QCoreApplication::translate("QFileDialog", "Open"));
  // The dialog is not shown yet, so isVisible would be false for every part. Only isHidden tells
  // that these two were hidden on purpose.
  for (const char* part : {"fileTypeLabel", "fileTypeCombo"}) {
    auto* widget = dialog.findChild<QWidget*>(QString::fromLatin1(part));
    ASSERT_NE(widget, nullptr) << part;
    EXPECT_TRUE(widget->isHidden()) << part;
  }

  const QString missing = Folder.filePath(u"没有这个文件.bin"_s);
  // The answer is arranged first, because Execute returns only once the dialog has been closed.
  // The file does not exist, and its name must be accepted all the same.
  AnswerNextModal([&](QWidget* modal) { TypeAndAccept(modal, missing); });
  QString path;
  ASSERT_TRUE(chooser.Execute(path));
  EXPECT_EQ(path, QDir::toNativeSeparators(missing));

  // Deeper than 259 characters: returned whole.
  QString deep = Folder.path();
  // Each round adds 61 characters. A folder path of 30 grows to 335 in five rounds, while each
  // folder name stays at 60 and so within the usual limit for one name.
  while (deep.size() < 300) {
    deep += u"/"_s + QString(60, u'd');
  }
  // The folders are really made, so only the file itself is missing.
  ASSERT_TRUE(QDir().mkpath(deep));
  const QString longPath = deep + u"/名字.bin"_s;
  QString shownName;
  QString shownFolder;
  AnswerNextModal(
      [&](QWidget* modal) { TypeAndAccept(modal, longPath, &shownName, &shownFolder); });
  ASSERT_TRUE(chooser.Execute(path));
  EXPECT_EQ(path, QDir::toNativeSeparators(longPath));
  EXPECT_EQ(shownName, QDir::toNativeSeparators(missing)) << "the name box holds the last path";
  // The second run opens in the folder of the path chosen before.
  EXPECT_EQ(shownFolder, QDir(Folder.path()).absolutePath());

  // Cancelling must return false and leave the caller's string as it was.
  AnswerNextModal([](QWidget* modal) { qobject_cast<QDialog*>(modal)->reject(); });
  QString untouched = u"as before"_s;
  EXPECT_FALSE(chooser.Execute(untouched));
  EXPECT_EQ(untouched, u"as before"_s);
}

}  // namespace
