#pragma once

#include <cstdint>

#include <QString>
#include <QTemporaryDir>

// Writes `name` in `folder`: `size` bytes in which every byte depends on its offset alone
// (OffsetPattern), so a block read or sent from the wrong position shows. Returns its path;
// throws when the file cannot be written, which stops the test.
QString WritePatternFile(const QTemporaryDir& folder, std::int64_t size,
                         const QString& name = QStringLiteral("upload.bin"));
