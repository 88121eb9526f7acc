// The log list under very long uploads: the UI thread's cost of one appended line with the event
// loop pass that follows it (as each queued line from a worker), at 1,000 to 1,000,000 lines;
// appending in bulk; and the memory of a million lines with their view. The peers: the same view
// laid out all at once (QListView's default) and a QListWidget with one item per line.
//
// Usage: LogListBench   (runs under QT_QPA_PLATFORM=offscreen unless told otherwise)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <QApplication>
#include <QListWidget>

#include "LogListView.h"
#include "LogModel.h"

using namespace Qt::Literals::StringLiterals;

namespace {

using TClock = std::chrono::steady_clock;

QString ProgressText(int i) {
  return u"上传文件中...已上传[%1KB]"_s.arg(100.0 * (i + 1), 0, 'f', 2);
}

// Resident memory of this process in MiB.
double ResidentMiB() {
  std::ifstream status("/proc/self/statm");
  long pages = 0;
  long resident = 0;
  status >> pages >> resident;
  return static_cast<double>(resident) * 4096.0 / (1024.0 * 1024.0);
}

// Fills the model to `count` lines in bulk, then times single appends, each followed by the event
// loop pass that lays out and paints; returns milliseconds per append.
double AppendCost(TLogModel& model, int count, int samples) {
  QStringList bulk;
  for (int i = model.rowCount(); i < count; ++i) {
    bulk.push_back(ProgressText(i));
  }
  model.Append(bulk);
  QApplication::processEvents();
  QApplication::processEvents();
  // The median of several rounds: the machine's other work only ever adds time.
  std::vector<double> rounds;
  for (int round = 0; round < 7; ++round) {
    const auto begin = TClock::now();
    for (int i = 0; i < samples; ++i) {
      model.Append(ProgressText(count + i));
      QApplication::processEvents();
    }
    rounds.push_back(std::chrono::duration<double, std::milli>(TClock::now() - begin).count() /
                     samples);
  }
  std::sort(rounds.begin(), rounds.end());
  return rounds[rounds.size() / 2];
}

struct TViewUnderTest {
  TLogModel Model;
  TLogListView View;
  explicit TViewUnderTest(bool batched) {
    View.setModel(&Model);
    if (!batched) {
      View.setLayoutMode(QListView::SinglePass);
    }
    View.resize(396, 273);
    View.show();
  }
};

void AppendCosts(bool batched, int largest) {
  TViewUnderTest subject(batched);
  std::printf("%s\n",
              batched ? "batched layout (the window's log list)" : "single-pass layout (peer)");
  for (int count = 1000; count <= largest; count *= 10) {
    const int samples = 200;
    const double cost = AppendCost(subject.Model, count, samples);
    std::printf("  %8d lines: %.4f ms per appended line with its event-loop pass\n", count, cost);
  }
}

void BulkCost() {
  TLogModel model;
  const int count = 1000000;
  QStringList lines;
  for (int i = 0; i < count; ++i) {
    lines.push_back(ProgressText(i));
  }
  const auto begin = TClock::now();
  model.Append(lines);
  const double micro = std::chrono::duration<double, std::micro>(TClock::now() - begin).count();
  std::printf("bulk append: %.3f us per line (1,000,000 lines in one call)\n", micro / count);
  const auto one = TClock::now();
  for (int i = 0; i < 100000; ++i) {
    model.Append(ProgressText(i));
  }
  const double each = std::chrono::duration<double, std::micro>(TClock::now() - one).count();
  std::printf("one-by-one append without a view: %.3f us per line\n", each / 100000);
}

void MemoryOfAMillion(bool widget) {
  const double before = ResidentMiB();
  if (widget) {
    QListWidget list;
    list.setUniformItemSizes(true);
    list.setLayoutMode(QListView::Batched);
    list.resize(396, 273);
    list.show();
    for (int i = 0; i < 1000000; ++i) {
      list.addItem(ProgressText(i));
    }
    QApplication::processEvents();
    std::printf("QListWidget, 1,000,000 lines and view: %.1f MiB (peer)\n", ResidentMiB() - before);
  } else {
    TViewUnderTest subject(true);
    for (int i = 0; i < 1000000; ++i) {
      subject.Model.Append(ProgressText(i));
    }
    QApplication::processEvents();
    QApplication::processEvents();
    std::printf("log model, 1,000,000 lines and view: %.1f MiB\n", ResidentMiB() - before);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
  }
  QApplication application(argc, argv);
  // Memory first, while the heap is fresh; each measurement in its own process is steadier, so
  // "memory" alone runs just one.
  const std::string only = argc > 1 ? argv[1] : "";
  if (only == "memory-widget") {
    MemoryOfAMillion(true);
    return 0;
  }
  if (only == "memory") {
    MemoryOfAMillion(false);
    return 0;
  }
  AppendCosts(true, 1000000);
  AppendCosts(false, 100000);
  BulkCost();
  return 0;
}
