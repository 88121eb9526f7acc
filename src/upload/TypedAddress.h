#pragma once

#include <string>

#include <QString>

#include "BodySource.h"
#include "ExchangeTimeouts.h"
#include "UploadAddress.h"

class TConnectionSource;

// The exchange's entry for the upload address as the window holds it: Unicode text, of which the
// request carries the system's 8-bit encoding.

// `address` in the system's 8-bit encoding (toLocal8Bit: the ANSI code page on Windows, UTF-8
// elsewhere), its backslashes turned into "/" first, on characters, so that the trail byte of a
// double-byte character is never mistaken for one.
std::string UploadAddressBytes(const QString& address);

// ReadUploadAddress of the address's 8-bit bytes.
TUploadAddress ReadUploadAddress(const QString& address);

// PostForm to where `address` leads. An address that cannot be read fails with -1 before any
// connection is made.
std::string PostForm(const QString& address, TBodySource& form,
                     const TExchangeTimeouts& timeouts = {});
// The same on a connection that `connections` gives.
std::string PostForm(const QString& address, TBodySource& form, const TExchangeTimeouts& timeouts,
                     TConnectionSource& connections);
