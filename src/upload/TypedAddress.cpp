/*
 * Turns the typed address into bytes, has them parsed, and forwards to the PostForm overloads that
 * take a TUploadAddress.
 */
#include "TypedAddress.h"

#include <QByteArray>

#include "PostForm.h"

std::string UploadAddressBytes(const QString& address) {
  QString slashed = address;
  slashed.replace(QLatin1Char('\\'), QLatin1Char('/'));
  const QByteArray encoded = slashed.toLocal8Bit();
  // The explicit size keeps the text whole even if it holds a zero byte.
  return std::string(encoded.constData(), static_cast<std::size_t>(encoded.size()));
}

TUploadAddress ReadUploadAddress(const QString& address) {
  // The std::string argument selects the byte overload, so this does not recurse.
  return ReadUploadAddress(UploadAddressBytes(address));
}

std::string PostForm(const QString& address, TBodySource& form, const TExchangeTimeouts& timeouts) {
  return PostForm(ReadUploadAddress(address), form, timeouts);
}

std::string PostForm(const QString& address, TBodySource& form, const TExchangeTimeouts& timeouts,
                     TConnectionSource& connections) {
  return PostForm(ReadUploadAddress(address), form, timeouts, connections);
}
