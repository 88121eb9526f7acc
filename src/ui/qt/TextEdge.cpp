// The Qt window's text conversions: QStrings to and from UTF-8, paths and the upload address.
#include "TextEdge.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QStringDecoder>

namespace {

// Every character as it comes, a leading U+FEFF included: QString::fromUtf8 would take that for
// a byte order mark and drop it, so a path that begins with one would not come back whole.
QString DecodeUtf8(const char* bytes, std::size_t size) {
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
  return decoder.decode(QByteArrayView(bytes, static_cast<qsizetype>(size)));
}

}  // namespace

QString TextFromUtf8(std::string_view text) {
  return DecodeUtf8(text.data(), text.size());
}

std::filesystem::path PathFromText(const QString& text) {
  const QByteArray utf8 = text.toUtf8();
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

QString TextFromPath(const std::filesystem::path& path) {
  const std::u8string utf8 = path.u8string();
  return DecodeUtf8(reinterpret_cast<const char*>(utf8.data()), utf8.size());
}

std::string UploadAddressBytes(const QString& address) {
  QString slashed = address;
  slashed.replace(QLatin1Char('\\'), QLatin1Char('/'));
  const QByteArray encoded = slashed.toLocal8Bit();
  return std::string(encoded.constData(), static_cast<std::size_t>(encoded.size()));
}
