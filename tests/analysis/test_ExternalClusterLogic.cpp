#include "analysis/ExternalClusterLogic.h"
#include "ClusterFixtures.h"
#include "support/TempDir.h"

#include <QFile>
#include <QLocale>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

TEST(ExternalCluster, ExportWritesPointDecimalsWhateverTheLocale)
{
    TempDir dir;
    const QString name = dir.file(QStringLiteral("rows.csv"));
    const QLocale saved;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    const TStatus s = WriteClusterExport(name, {{1.5, -2, 0.25}, {1e-7, 3}});
    QLocale::setDefault(saved);
    ASSERT_TRUE(s) << s.Error().toStdString();
    // Byte for byte: every row ends in CR LF.
    EXPECT_EQ(TempDir::read(name), QByteArray("1.5,-2,0.25\r\n1E-7,3\r\n"));
    const TStatus bad = WriteClusterExport(dir.file(QStringLiteral("no/such/folder/rows.csv")), {{1}});
    EXPECT_FALSE(bad);
    EXPECT_TRUE(bad.Error().contains(QStringLiteral("no/such/folder/rows.csv"))) << bad.Error().toStdString();
}

TEST(ExternalCluster, RoundTripThroughAScript)
{
    const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"));
    ASSERT_FALSE(python.isEmpty()) << "python3 is needed";
    TempDir dir;
    const QString out = dir.file(QStringLiteral("rows.csv")), back = dir.file(QStringLiteral("clusters.csv"));
    ASSERT_TRUE(WriteClusterExport(out, ThreeGroups()));
    // The external program: a cluster per row from the first coordinates.
    const QString script = QStringLiteral(
        "import sys\n"
        "rows = [[float(v) for v in line.split(',')] for line in open(sys.argv[1])]\n"
        "with open(sys.argv[2], 'w') as f:\n"
        "    for x, y in rows:\n"
        "        f.write('%d\\n' % (2 if y > 50 else 1 if x > 50 else 0))\n");
    QProcess p;
    p.start(python, {QStringLiteral("-c"), script, out, back});
    ASSERT_TRUE(p.waitForFinished(30000));
    ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();

    const auto r = ReadClusterResult(back, 18);
    ASSERT_TRUE(r) << r.Error().toStdString();
    EXPECT_EQ(r->kn, 3);
    EXPECT_EQ(r->XYC, ThreeGroupLabels());
}

TEST(ExternalCluster, ResultFilesReadOrRefused)
{
    TempDir dir;
    struct Case {
        const char* text;
        int rows;
        bool ok;
        TIntArray xyc;
        int kn;
        const char* error;
    };
    const Case cases[] = {
        {"1\r\n0\r\n1\r\n", 3, true, {1, 0, 1}, 2, ""},
        {"0\r\n1\r\n\r\n", 3, true, {0, 1, 0}, 2, ""}, // CR LF lines, a blank one at the end
        {"1\n0\n", 4, true, {1, 0, 0, 0}, 2, ""},      // short file: the rest in cluster 0
        {"0\n 1 \n2\nx\n", 3, true, {0, 1, 2}, 3, ""}, // lines beyond the rows are not read
        {"0\n1\n\n\n", 2, true, {0, 1}, 2, ""},
        {"0\n1.5\n", 2, false, {}, 0, "Line 2"},
        {"0\n\n1\n", 3, false, {}, 0, "Line 2"},
        {"0\n2\n", 2, false, {}, 0, "cluster 2 is outside 0..1"},
        {"-1\n0\n", 2, false, {}, 0, "cluster -1 is outside"},
        {"", 2, false, {}, 0, "holds no cluster numbers"},
        {"\n\n", 2, false, {}, 0, "holds no cluster numbers"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const QString name = dir.write(QStringLiteral("clusters.csv"), c.text);
        const auto r = ReadClusterResult(name, c.rows);
        ASSERT_EQ(r.Ok(), c.ok) << r.Error().toStdString();
        if (c.ok) {
            EXPECT_EQ(r->XYC, c.xyc);
            EXPECT_EQ(r->kn, c.kn);
        } else {
            EXPECT_TRUE(r.Error().contains(QLatin1String(c.error))) << r.Error().toStdString();
        }
    }
    EXPECT_FALSE(ReadClusterResult(dir.file(QStringLiteral("missing.csv")), 2));
}
