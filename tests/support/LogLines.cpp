#include "LogLines.h"

#include <QLocale>
#include <QString>

std::string ProgressLine(const std::string& sizeWithPoint) {
  QString size = QString::fromStdString(sizeWithPoint);
  size.replace(u'.', QLocale::system().decimalPoint());
  return ProgressStart + "...已上传[" + size.toStdString() + "]";
}
