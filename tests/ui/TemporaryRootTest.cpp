// Tests of the temporary root.
#include <QDir>
#include <QProcess>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// A test process's temporary folder goes with it, also when it is killed or quick-exits.
TEST(TemporaryRootTest, TheFolderGoesWhenTheProcessEndsInAnyWay) {
  for (const char* end : {"kill", "quick"}) {
    QProcess probe;
    probe.start(QStringLiteral(TEMPORARY_ROOT_PROBE), {QString::fromLatin1(end)});
    ASSERT_TRUE(probe.waitForFinished(30000)) << end;
    const QString root = QString::fromLocal8Bit(probe.readAllStandardOutput()).trimmed();
    ASSERT_FALSE(root.isEmpty()) << end;
    EXPECT_TRUE(QTest::qWaitFor([&] { return !QDir(root).exists(); }, 30000))
        << end << ": " << root.toStdString() << " is still there";
  }
}

}  // namespace
