// Table files under concurrency and SIGKILL (issue 16): three writers on an
// empty cache all succeed and leave tables identical to the formulas; a
// writer killed at any moment leaves nothing a later run would trust, and
// the next writer makes whole tables again.
//
// The writers are this test program itself, started again with
// QP_TABLE_CHILD_DIR set: only the test ChildWritesTables then runs.
#include "geometry/ProjectionTables.h"
#include "support/LensParameters.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

QProcess* startWriter(const QString& dir)
{
    auto* p = new QProcess();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QP_TABLE_CHILD_DIR"), dir);
    p->setProcessEnvironment(env);
    p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p->start(QCoreApplication::applicationFilePath(),
             {QStringLiteral("--gtest_filter=TableConcurrency.ChildWritesTables")});
    return p;
}

// Both files present, regular, full-size and equal to the formulas, row by row.
void expectExactTables(const QString& dir)
{
    const QString plane = dir + QStringLiteral("/ptable.dat");
    const QString sphere = dir + QStringLiteral("/sptable.dat");
    ASSERT_TRUE(qp::tableFileTrusted(qp::TableKind::Plane, plane));
    ASSERT_TRUE(qp::tableFileTrusted(qp::TableKind::Sphere, sphere));
    const size_t rowBytes = 8000 * 4;
    std::vector<unsigned char> expected(rowBytes * 250);
    for (const auto& [path, kind] : {std::make_pair(plane, qp::TableKind::Plane),
                                     std::make_pair(sphere, qp::TableKind::Sphere)}) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        for (int r0 = 0; r0 < 4000; r0 += 250) {
            if (kind == qp::TableKind::Plane)
                qp::planeTableRows(r0, r0 + 250, reinterpret_cast<std::uint16_t*>(expected.data()));
            else
                qp::sphereTableRows(r0, r0 + 250, reinterpret_cast<std::uint32_t*>(expected.data()));
            const QByteArray got = f.read(static_cast<qint64>(expected.size()));
            ASSERT_EQ(got.size(), static_cast<int>(expected.size()));
            ASSERT_EQ(std::memcmp(got.constData(), expected.data(), expected.size()), 0) << qPrintable(path) << " row " << r0;
        }
    }
}

// Nothing in `dir` that a later run would trust unless it is exactly right,
// and no file of ours besides the two tables.
void expectNothingPartial(const QString& dir)
{
    const QStringList names = QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& name : names) {
        ASSERT_TRUE(name == QLatin1String("ptable.dat") || name == QLatin1String("sptable.dat")) << qPrintable(name);
        const qp::TableKind kind = name == QLatin1String("ptable.dat") ? qp::TableKind::Plane : qp::TableKind::Sphere;
        EXPECT_TRUE(qp::tableFileTrusted(kind, dir + QLatin1Char('/') + name)) << qPrintable(name);
        EXPECT_EQ(QFileInfo(dir + QLatin1Char('/') + name).size(), qp::kTableFileBytes);
    }
}

TEST(TableConcurrency, ChildWritesTables)
{
    const QByteArray dir = qgetenv("QP_TABLE_CHILD_DIR");
    if (dir.isEmpty())
        GTEST_SKIP() << "only as a writer started by the other tests";
    QString why;
    ASSERT_TRUE(qp::writePlaneTable(QString::fromLocal8Bit(dir) + QStringLiteral("/ptable.dat"), &why)) << qPrintable(why);
    ASSERT_TRUE(qp::writeSphereTable(QString::fromLocal8Bit(dir) + QStringLiteral("/sptable.dat"), &why)) << qPrintable(why);
}

TEST(TableConcurrency, ThreeWritersOnAnEmptyCacheAllSucceed)
{
    if (!qgetenv("QP_TABLE_CHILD_DIR").isEmpty())
        GTEST_SKIP();
    QTemporaryDir dir;
    std::vector<QProcess*> writers;
    for (int i = 0; i < 3; ++i)
        writers.push_back(startWriter(dir.path()));
    for (QProcess* p : writers) {
        EXPECT_TRUE(p->waitForFinished(600000));
        EXPECT_EQ(p->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(p->exitCode(), 0);
        delete p;
    }
    expectNothingPartial(dir.path());
    expectExactTables(dir.path());
}

TEST(TableConcurrency, KilledWriterLeavesNothingTrustedButWhole)
{
    if (!qgetenv("QP_TABLE_CHILD_DIR").isEmpty())
        GTEST_SKIP();
    QTemporaryDir dir;
    // Kills early (start-up), during the plane table, between the tables and
    // during the sphere table; each later check sees whole tables or none.
    for (int delayMs : {50, 400, 900, 1600, 2500, 3500}) {
        SCOPED_TRACE(delayMs);
        QProcess* p = startWriter(dir.path());
        p->waitForStarted();
        p->waitForFinished(delayMs);
        if (p->state() != QProcess::NotRunning)
            p->kill(); // SIGKILL
        p->waitForFinished();
        delete p;
        expectNothingPartial(dir.path());
    }
    QProcess* last = startWriter(dir.path());
    EXPECT_TRUE(last->waitForFinished(600000));
    EXPECT_EQ(last->exitCode(), 0);
    delete last;
    expectExactTables(dir.path());
}

} // namespace
