// The program blockupload as built, with a driver for the close tests: it picks the file given
// as the first argument through the real open dialog, types the address given as the second,
// presses Start, prints each log line and "prompt" when the retry question shows, and closes the
// window when a line "close" arrives on its standard input. Everything after that is the
// program's own start-up and shut-down.

#include <cstdio>

#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSocketNotifier>
#include <QTest>
#include <QTimer>

#include <unistd.h>

#include "LogModel.h"
#include "Startup.h"
#include "Unit1.h"

using namespace Qt::Literals::StringLiterals;

namespace {

void Say(const QString& line) {
  std::printf("%s\n", line.toUtf8().constData());
  std::fflush(stdout);
}

// Calls `found` once with the first visible top-level widget of type T.
template <typename T, typename TFound>
void WhenShown(TFound found) {
  auto* poll = new QTimer;
  poll->setInterval(5);
  QObject::connect(poll, &QTimer::timeout, poll, [poll, found] {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      if (auto* typed = qobject_cast<T*>(widget); typed != nullptr && typed->isVisible()) {
        poll->stop();
        poll->deleteLater();
        found(typed);
        return;
      }
    }
  });
  poll->start();
}

void Drive(TForm1& form, const QString& path, const QString& address) {
  const TLogModel& log = form.Log();
  QObject::connect(&log, &TLogModel::rowsInserted, &form,
                   [&log](const QModelIndex&, int first, int last) {
                     for (int row = first; row <= last; ++row) {
                       Say(log.Line(row));
                     }
                   });

  auto* input = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, &form);
  QObject::connect(input, &QSocketNotifier::activated, &form, [&form, input] {
    char buffer[64];
    const ssize_t count = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (count <= 0 || QByteArray(buffer, static_cast<int>(count)).contains("close")) {
      input->setEnabled(false);
      Say(u"closing"_s);
      form.close();
    }
  });

  WhenShown<QFileDialog>([&form, path, address](QFileDialog* dialog) {
    dialog->findChild<QLineEdit*>(u"fileNameEdit"_s)->setText(path);
    static_cast<QDialog*>(dialog)->accept();
    QTimer::singleShot(0, &form, [&form, address] {
      QTest::keyClicks(form.Edit2, address);
      QTest::mouseClick(form.Button1, Qt::LeftButton);
      Say(u"started"_s);
      WhenShown<QMessageBox>([](QMessageBox*) { Say(u"prompt"_s); });
    });
  });
  QTimer::singleShot(0, &form, [&form] { QTest::mouseClick(form.Button3, Qt::LeftButton); });
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: DrivenProgram FILE ADDRESS\n");
    return 2;
  }
  const QString path = QString::fromLocal8Bit(argv[1]);
  const QString address = QString::fromLocal8Bit(argv[2]);
  RunApplication(argc, argv, [&](TForm1& form) { Drive(form, path, address); });
}
