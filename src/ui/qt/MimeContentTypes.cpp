// The Qt content types: the shared MIME database asked for an extension, its answer kept.
#include "MimeContentTypes.h"

#include <QMimeDatabase>
#include <QMimeType>
#include <QString>

namespace {

// QMimeDatabase looks for a changed database on disk at most this often, so within it a new
// lookup gives the answer the last one gave. Keeping that answer spares the glob matching, which
// compiles a regular expression per pattern on every lookup: a large share of the worker's CPU
// time (perf record of a whole upload, one lookup per block; figures in docs/benchmarks.md).
constexpr std::chrono::seconds DatabaseCheckInterval{5};

std::string AskDatabase(const std::string& extension) {
  const QString typed = QString::fromStdString(extension);
  const QMimeDatabase database;
  const QMimeType type =
      database.mimeTypeForFile(QStringLiteral("x") + typed, QMimeDatabase::MatchExtension);
  if (!type.isValid() || type.isDefault()) {
    return {};
  }
  // The name may also match a wider pattern ("x*", "*.tar.gz"); take only a type registered for
  // exactly this extension.
  const QString suffix = typed.mid(1);
  for (const QString& known : type.suffixes()) {
    if (known.compare(suffix, Qt::CaseInsensitive) == 0) {
      return type.name().toStdString();
    }
  }
  return {};
}

}  // namespace

std::string TMimeDatabaseContentTypes::RegisteredType(const std::string& extension) const {
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard lock(KeptGuard);
  if (!Kept || Kept->Extension != extension || now - Kept->Asked >= DatabaseCheckInterval) {
    Kept = TKeptAnswer{extension, AskDatabase(extension), now};
  }
  return Kept->Type;
}
