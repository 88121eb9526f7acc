// The Qt program's start: the application, its icon and translations, and the main window.
#include "Startup.h"

#include <cstdio>
#include <cstdlib>

#include <QApplication>
#include <QIcon>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include "Unit1.h"

using namespace Qt::Literals::StringLiterals;

namespace {

// The icon theme's picture where the package installed it, else the same picture built in.
QIcon ApplicationIcon() {
  QIcon builtIn;
  for (const int size : {16, 32, 48, 256}) {
    builtIn.addFile(u":/icons/%1/blockupload.png"_s.arg(size), QSize(size, size));
  }
  return QIcon::fromTheme(u"blockupload"_s, builtIn);
}

}  // namespace

void RunApplication(int& argc, char** argv, const std::function<void(TForm1&)>& beforeLoop) {
  // No title of its own: the executable's name stands wherever the platform shows one.
  QApplication application(argc, argv);
  application.setWindowIcon(ApplicationIcon());

  // Qt's own texts, such as the prompt's Yes and No, in the system's language.
  QTranslator translator;
  if (translator.load(QLocale::system(), u"qtbase"_s, u"_"_s,
                      QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    application.installTranslator(&translator);
  }

  TForm1 Form1;
  Form1.show();
  if (beforeLoop) {
    beforeLoop(Form1);
  }
  const int code = application.exec();

  // A worker may still be in the middle of a block: end here, destroying nothing it uses.
  std::fflush(nullptr);
  std::quick_exit(code);
}
