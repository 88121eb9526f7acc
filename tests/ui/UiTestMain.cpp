// The window suites' entry, on Qt's offscreen platform.
#include <gtest/gtest.h>

#include <QApplication>

#include "TemporaryRoot.h"

// The window suites run on Qt's offscreen platform unless told otherwise: no display needed.
int main(int argc, char** argv) {
  UseTemporaryRoot("ui-test");
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
  }
  QApplication application(argc, argv);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
