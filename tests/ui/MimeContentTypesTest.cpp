#include <string>

#include <gtest/gtest.h>

#include <QMimeDatabase>
#include <QString>

#include "ContentType.h"
#include "MimeContentTypes.h"

namespace {

TEST(MimeDatabaseContentTypes, ReportsOnlyWhatTheSharedDatabaseRegistersForTheExtension) {
  if (!QMimeDatabase().mimeTypeForName(QStringLiteral("application/pdf")).isValid()) {
    GTEST_SKIP() << "this machine has no shared MIME database";
  }
  const TMimeDatabaseContentTypes platform;
  EXPECT_EQ(platform.RegisteredType(".pdf"), "application/pdf");
  EXPECT_EQ(platform.RegisteredType(".PDF"), "application/pdf");
  EXPECT_EQ(platform.RegisteredType(".unknownext"), "");
  EXPECT_EQ(platform.RegisteredType("."), "");
  EXPECT_EQ(ContentTypeFor("D:\\data\\report.pdf", platform), "application/pdf");
}

}  // namespace
