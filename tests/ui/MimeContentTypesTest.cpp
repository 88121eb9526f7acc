// Tests of the content types from the shared MIME database.
#include <string>

#include <gtest/gtest.h>

#include <QMimeDatabase>
#include <QString>

#include "ContentType.h"
#include "MimeContentTypes.h"

namespace {

// Checks extension lookups against the MIME data of the machine that runs the tests, so each test
// first asks for the PDF type and skips when it is not known. An extension with no registration
// must give an empty string, and letter case must not matter.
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

TEST(MimeDatabaseContentTypes, AnAnswerKeptForOneExtensionIsNeverGivenForAnother) {
  if (!QMimeDatabase().mimeTypeForName(QStringLiteral("application/pdf")).isValid()) {
    GTEST_SKIP() << "this machine has no shared MIME database";
  }
  const TMimeDatabaseContentTypes platform;
  // Asked in turns, as two workers' files would be, and each again right after itself.
  for (int turn = 0; turn < 2; ++turn) {
    EXPECT_EQ(platform.RegisteredType(".pdf"), "application/pdf");
    EXPECT_EQ(platform.RegisteredType(".pdf"), "application/pdf");
    // Follows two .pdf questions directly, so an answer kept without regard to its extension would
    // come back here as application/pdf.
    EXPECT_EQ(platform.RegisteredType(".unknownext"), "");
    EXPECT_EQ(platform.RegisteredType(".png"), "image/png");
  }
}

}  // namespace
