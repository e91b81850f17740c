#include "analysis/PlateReports.h"

#include "ModelFixtures.h"
#include "runtime/GdiDrawing.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFontMetrics>
#include <QHeaderView>
#include <QImageReader>
#include <QItemSelectionModel>
#include <QScrollBar>
#include <QTableView>
#include <QTableWidget>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// A classified plate of n colonies in its own folder.
struct TReportFixture {
    TReportFixture(int n = 4)
    {
        Model = FixtureModel(QStringLiteral("Gram"));
        Plate = FixturePlate(7, n);
        Plate->SetPath(Dir.path());
        for (int i = 0; i < n; ++i) {
            TSample& s = *(*Plate)[i];
            s.xydr.ind = i;
            s.ClassN = i % 2;
            s.probability = 0.125 * i;
            s.Exposure = 0.0125;
            s.Zoom = 2;
            s.mygoodness = 0.123456f;
        }
        if (n > 3)
            (*Plate)[3]->NNClass = QStringLiteral("Spores");
    }
    QTemporaryDir Dir;
    std::unique_ptr<TClassList> Model;
    std::unique_ptr<TPlate> Plate;
};

QStringList Lines(const QString& text) { return text.split(QStringLiteral("\r\n")); }

} // namespace

TEST(PlateReports, ScrollRule)
{
    struct Case {
        int r, top, visible, expected;
    } cases[] = {
        {0, 0, 5, 0},   {4, 0, 5, 0},  // visible already
        {5, 0, 5, 1},   {20, 0, 5, 16}, // below: the last visible row
        {2, 10, 5, 2},  {9, 10, 5, 9},  // above: the top row
        {10, 10, 5, 10}, {14, 10, 5, 10}, {15, 10, 5, 11},
        {3, 0, 1, 3},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ScrolledTopRow(c.r, c.top, c.visible), c.expected) << c.r << " " << c.top << " " << c.visible;
}

TEST(PlateReports, TableTextHasItsHeaderAndTabbedRows)
{
    TReportFixture f;
    TFormatSettings comma;
    comma.DecimalSeparator = QLatin1Char(',');
    const QStringList lines = Lines(ColonyTableText(*f.Plate, *f.Model, comma));
    ASSERT_GE(lines.size(), 9);
    EXPECT_EQ(lines[0], QStringLiteral("Model Name : Gram"));
    EXPECT_EQ(lines[1], QStringLiteral("Plate Name : ") + f.Plate->Path());
    EXPECT_EQ(lines[2], QString());
    const qsizetype header = lines.indexOf(QStringLiteral(
        "Number\tClass\tProb\tX\tY\tDiameter\tRoundness \tCenter X\tCenter Y\tExposure(mS)\tHDRmin(mS)\tHDRmax(mS)\t"
        "HDRdecades\tZoom\tMygoodness"));
    ASSERT_GT(header, 2);
    EXPECT_EQ(lines[header - 1], QString());
    ASSERT_EQ(lines.size(), header + 1 + 4 + 1) << "four colonies and the final line end";
    EXPECT_EQ(lines.last(), QString());
    const QStringList first = lines[header + 1].split(QLatin1Char('\t'));
    ASSERT_EQ(first.size(), 15);
    EXPECT_EQ(first[0], QStringLiteral("1"));
    EXPECT_EQ(first[1], QStringLiteral("Rods"));
    EXPECT_EQ(first[2], QStringLiteral("0,00"));
    EXPECT_EQ(first[3], QStringLiteral("7,00"));
    EXPECT_EQ(first[9], QStringLiteral("   12,50"));
    EXPECT_EQ(first[13], QStringLiteral("2"));
    EXPECT_EQ(first[14], QStringLiteral("0,1235"));
    EXPECT_EQ(lines[header + 2].split(QLatin1Char('\t'))[1], QStringLiteral("Cocci"));
    EXPECT_EQ(lines[header + 4].split(QLatin1Char('\t'))[1], QStringLiteral("Spores"));
}

TEST(PlateReports, AnEmptyPlateGivesTheHeaderOnly)
{
    TReportFixture f(0);
    const QStringList lines = Lines(ColonyTableText(*f.Plate, *f.Model, TFormatSettings::Invariant()));
    ASSERT_GE(lines.size(), 2);
    EXPECT_TRUE(lines[lines.size() - 2].startsWith(QStringLiteral("Number\tClass\t")));
    EXPECT_EQ(lines.last(), QString());
}

TEST(PlateReports, ReportFoldersAreNumberedAndHoldTheirFiles)
{
    TReportFixture f;
    for (const char* expected : {"Report01", "Report02"}) {
        const TResult<QString> r = WriteReport(*f.Plate, *f.Model);
        ASSERT_TRUE(r) << r.Error().toStdString();
        EXPECT_EQ(QDir(*r).dirName(), QLatin1String(expected));
        EXPECT_TRUE(QFile::exists(QDir(*r).filePath(QStringLiteral("Colonies.txt"))));
    }
    // A folder that cannot be made: the message, and nothing written.
    const QString blocker = f.Dir.filePath(QStringLiteral("file"));
    QFile file(blocker);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    const QString inside = blocker + QStringLiteral("/Report");
    const TStatus s = WriteReport(*f.Plate, inside, *f.Model);
    EXPECT_EQ(s.Error(), QStringLiteral("Can not create directory: ") + inside);
    EXPECT_FALSE(QFile::exists(inside));
}

TEST(PlateReports, ReportFolderHoldsThePlateImageAndTheLegend)
{
    TReportFixture f;
    f.Plate->Image = QImage(60, 50, QImage::Format_RGB32);
    f.Plate->Image.fill(Qt::darkGray);
    f.Plate->OnGetNameOfClass = f.Model->NameOfClassFunction();
    const QString dir = f.Dir.filePath(QStringLiteral("Out"));
    ASSERT_TRUE(WriteReport(*f.Plate, dir, *f.Model));

    // The legend of colonies of classes 0 and 1, two each: an entry per
    // class and the "Total" row; its width holds the widest name, the
    // percentage, the total's count and the disc.
    const QFontMetrics fm(GdiCanvasFont()); // the canvas font of the drawings
    const int h = fm.height();
    int a = 0;
    for (const char* text : {"Rods", "Cocci", "Total"})
        a = std::max(a, fm.horizontalAdvance(QLatin1String(text)));
    a += fm.horizontalAdvance(QStringLiteral("(000%) ")) + fm.horizontalAdvance(QStringLiteral("4 ")) + h;

    const struct {
        const char* file;
        QSize size;
    } images[] = {
        {"PlateImage.jpg", QSize(4 * 60, 4 * 50)}, // the report scale
        {"Legend.jpg", QSize(a + 15, (h + 1) * 3 + 9)},
    };
    for (const auto& image : images) {
        SCOPED_TRACE(image.file);
        QImageReader reader(QDir(dir).filePath(QLatin1String(image.file)));
        EXPECT_EQ(reader.format(), QByteArray("jpeg"));
        const QImage read = reader.read();
        ASSERT_FALSE(read.isNull()) << reader.errorString().toStdString();
        EXPECT_EQ(read.size(), image.size);
    }

    // Without a photograph there is no plate image; the legend is written.
    f.Plate->Image = QImage();
    const QString bare = f.Dir.filePath(QStringLiteral("Bare"));
    ASSERT_TRUE(WriteReport(*f.Plate, bare, *f.Model));
    EXPECT_FALSE(QFile::exists(QDir(bare).filePath(QStringLiteral("PlateImage.jpg"))));
    EXPECT_EQ(QImageReader(QDir(bare).filePath(QStringLiteral("Legend.jpg"))).size(), images[1].size);
}

TEST(PlateReports, GridSelectsAndScrollsToTheColony)
{
    TReportFixture f(40);
    QTableView view;
    view.resize(400, 200);
    view.show();
    FillGrid(*f.Plate, view, *f.Model, soNumber, false, nullptr);
    QCoreApplication::processEvents(); // lays out the scroll bars the rows need
    auto* model = qobject_cast<TColonyGridModel*>(view.model());
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(model->rowCount(), 40);
    EXPECT_EQ(model->columnCount(), 15);
    EXPECT_EQ(model->headerData(6, Qt::Horizontal).toString(), QStringLiteral("Roundness "));
    QScrollBar* bar = view.verticalScrollBar();
    EXPECT_EQ(bar->value(), 0);
    const int visible = view.viewport()->height() / view.verticalHeader()->defaultSectionSize();
    ASSERT_GT(visible, 1);
    ASSERT_LT(visible, 30);

    // Below the visible rows: it becomes the last visible row.
    FillGrid(*f.Plate, view, *f.Model, soNumber, false, (*f.Plate)[30]);
    EXPECT_EQ(bar->value(), 30 - visible + 1);
    EXPECT_EQ(model->Sample(view.selectionModel()->selectedRows().value(0).row()), (*f.Plate)[30]);
    // Above: it becomes the top row.
    FillGrid(*f.Plate, view, *f.Model, soNumber, false, (*f.Plate)[5]);
    EXPECT_EQ(bar->value(), 5);
    EXPECT_EQ(view.selectionModel()->selectedRows().size(), 1);
    // Sorted the other way the same colony has another row.
    FillGrid(*f.Plate, view, *f.Model, soNumber, true, (*f.Plate)[5]);
    EXPECT_EQ(model->RowOf((*f.Plate)[5]), 34);
    EXPECT_EQ(f.Plate->LastSortDesc, true);
}

TEST(PlateReports, InfoGridHoldsTheMetadata)
{
    TReportFixture f;
    f.Plate->IncubationTime = 90;
    QTableWidget grid;
    InfoToStringGrid(*f.Plate, &grid);
    ASSERT_EQ(grid.rowCount(), 10);
    ASSERT_EQ(grid.columnCount(), 2);
    QStringList captions;
    for (int r = 0; r < 10; ++r)
        captions << grid.item(r, 0)->text();
    EXPECT_EQ(captions, (QStringList{"Plate Name", "Experiment", "Date Time", "Incubation", "Device ID", "Doer", "Lab",
                                     "Media", "Source", "DPM"}));
    EXPECT_EQ(grid.item(0, 1)->text(), QStringLiteral("Dish 7"));
    EXPECT_EQ(grid.item(3, 1)->text(), QStringLiteral("1 h 30 m"));
    EXPECT_EQ(grid.item(5, 1)->text(), QStringLiteral("ann"));
}
