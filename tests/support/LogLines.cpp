// The log lines an upload writes, as the tests expect them.
#include "LogLines.h"

#include "DecimalSeparator.h"

std::string ProgressLine(const std::string& sizeWithPoint) {
  std::string line = ProgressStart + "...已上传[";
  for (const char letter : sizeWithPoint) {
    if (letter == '.') {
      line += DecimalSeparator();
    } else {
      line += letter;
    }
  }
  return line + "]";
}
