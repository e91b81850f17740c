// Saving and loading plates on the private MariaDB test server: round trips,
// hash conflicts, failures that must leave nothing behind, and the lookups
// around them.
#include "platedata/MysqlSabrevo.h"
#include "platedata/ZentaroClasses.h"
#include "support/ColonyPhoto.h"
#include "support/DbTestSupport.h"
#include "support/StorageTestUi.h"

#include "runtime/AnsiCodec.h"
#include "runtime/BitmapUtils.h"
#include "runtime/ErrorMessages.h"
#include "runtime/NumberText.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <random>
#include <thread>
#include <unistd.h>

namespace {

QByteArray First(const TRows& rows) { return rows.isEmpty() || rows[0].isEmpty() ? QByteArray("<none>") : rows[0][0]; }

TDateTime At(const char* text) { return StampTextToDateTime(QString::fromLatin1(text)); }

QImage PlateImage(int w, int h)
{
    // Within 64 x 48 pixels red is x * 4 (at most 252) and green is y * 5 (at most 235), so
    // neither wraps and each pixel's colour tells its own column and row. A shifted, mirrored or
    // channel-swapped picture therefore compares unequal.
    QImage img(w, h, QImage::Format_RGB888);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            img.setPixel(x, y, qRgb(x * 4 % 256, y * 5 % 256, (x * y) % 256));
    return img;
}

std::unique_ptr<TSampleBitmap> ColonyBitmap(int seed)
{
    // The seed adds 31 to each grey value, modulo 256, so neighbouring colonies get different
    // pictures: pixel (0,0) is 0 for seed 0, 31 for seed 1 and 93 for seed 3. An image stored with
    // the wrong colony shows up in the comparison.
    QImage img(64, 64, QImage::Format_Grayscale8);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
            img.scanLine(y)[x] = static_cast<uchar>((x * 3 + y * 7 + seed * 31) % 256);
    return std::make_unique<TSampleBitmap>(img);
}

// A plate with every stored field set; colony 1 has colour 0 and colony 2
// no fingerprint.
std::unique_ptr<TPlate> MakePlate(int colonies, const QString& barcode = QStringLiteral("BC-001"))
{
    auto p = std::make_unique<TPlate>();
    p->Barcode = barcode;
    p->PlateName = QStringLiteral("Dish 'one'");
    p->UserName = QStringLiteral("Anna");
    p->Experiment = QStringLiteral("Exp \"A\"");
    p->Lab = QStringLiteral("Lab 1");
    p->Media = QStringLiteral("Agar");
    p->Source = QStringLiteral("Soil");
    p->CatalogNumber = QStringLiteral("E. coli");
    p->DeviceID = 12;
    p->RobotID = 3;
    p->CSR = 7;
    // Equals 4294967280, above the largest signed 32-bit number, so a signed conversion on the way
    // in or out would be seen.
    p->CameraSerial = 0xFFFFFFF0u;
    p->DateTime = At("2024-03-05 10:20:30");
    p->PlatingDateTime = At("2024-03-04 08:00:00");
    p->IncubationTime = 1580;
    p->Temperature = 37.25f; // 372.5 rounds to the even 372
    p->Colonyid = 4;
    p->DPM = 12.5;
    p->AgarCompensation = 0.75;
    p->Parameters.Threshold = 40;
    p->Parameters.HalfFilterWidth = 5;
    p->Parameters.Roundness = 0.8;
    p->Parameters.MinDiameter = 0.5;
    p->Parameters.MaxDiameter = 9.5;
    p->Exposure = 0.125;
    p->Image = PlateImage(64, 48);
    for (int i = 0; i < colonies; ++i) {
        auto s = std::make_unique<TSample>();
        // Gives 13 characters, "Colony" and seven digits. Storage keeps the last 8, so
        // Colony0000001 comes back as y0000001, and the tests compare with sName.right(8).
        s->sName = QStringLiteral("Colony%1").arg(i, 7, 10, QLatin1Char('0'));
        s->Checked = i % 2 == 0;
        // The position, diameter and roundness values are exact in binary and short in decimal,
        // which lets the tests compare them with EXPECT_EQ after a trip through SQL text.
        s->xydr.X = 1.5 + i;
        s->xydr.Y = -2.25 * i;
        s->xydr.D = 1.25 + 0.5 * i;
        s->xydr.R = 0.875;
        s->Exposure = 0.01 * (i + 1);
        s->Chain = i;
        // Colony 0 gets 0x00112233, colony 1 gets 0 and colony 2 gets 0x00112235. The zero is
        // there because it loads as white (0xFFFFFF) instead of as itself.
        s->Color = i == 1 ? 0 : 0x00112233u + static_cast<TColor>(i);
        s->Zoom = 2;
        s->mygoodness = 0.5f;
        if (i != 2)
            s->Fingerprint = {0.25f, 1.5f, -3.0f, static_cast<float>(i)};
        // The image has to be set before the exposure range and the decades below, because those
        // values live in the image's hdr member. Setting another image afterwards loses them, as
        // the tests that swap in noise images rely on.
        s->SetImage(ColonyBitmap(i));
        s->Sethdrminexposure(0.001);
        s->Sethdrmaxexposure(0.5);
        s->Setdecades(2.5);
        p->Add(std::move(s));
    }
    return p;
}

// Brings both pictures to one pixel format before they are compared. QImage treats images of
// different formats as unequal, and a loaded photograph comes back in another layout than the
// RGB888 it was saved from.
QImage Rgb(const QImage& img) { return img.convertToFormat(QImage::Format_RGB888); }

// Fixture with two views of one test database: c is the storage connection under test, while Admin
// reads and alters the tables directly, so an expectation does not depend on the loading code it
// checks. The answers to questions are queued in Prompts().Answers beforehand, and the questions
// that were asked are read from Prompts().History.
class PlateStorage : public DbTest {
protected:
    void SetUp() override
    {
        DbTest::SetUp();
        // A fatal assertion in the base SetUp only leaves that function, not this one. Without
        // this check the code below would go on and dereference Admin although it may not have
        // been set.
        if (HasFatalFailure())
            return;
        EnsureServiceDatabase(*Admin);
        c = Sabrevo();
        ASSERT_TRUE(c->CreateDB(Db));
        // The prompt record does not belong to the fixture, so questions or unused answers of an
        // earlier test have to be cleared before this one counts its own.
        Prompts().History.clear();
        Prompts().Answers.clear();
    }

    void TearDown() override
    {
        Prompts().Answers.clear();
        // The storage connection closes before its database is dropped, so no transaction or table
        // lock of it can hold up the DROP.
        c.reset();
        // GoogleTest runs TearDown also after a failed SetUp, when Admin may still be null. Extra
        // holds the databases a test named through ExtraName, which go together with Db.
        if (Admin)
            DropDatabasesAndGrants(*Admin, QList<QByteArray>{Db} + Extra);
        DbTest::TearDown();
    }

    // A connection with a nickname, so it reconnects after a lost connection.
    std::unique_ptr<TMysqlSabrevo> Sabrevo(const QByteArray& db = QByteArray())
    {
        const TDbServer& s = DbServer();
        auto r = std::make_unique<TMysqlSabrevo>();
        r->SetUi(ui);
        // EXPECT is used because ASSERT cannot stand in a function that returns a value. After a
        // failed connect the caller still gets an object, and the test is marked as failed.
        EXPECT_TRUE(r->Connect(QStringLiteral("storage"), s.Host, s.AdminUser, s.AdminPassword, s.Port))
            << r->LastErrorStr.toStdString();
        // Without a name the connection has no database selected. Callers then use CreateDB, which
        // creates the database and also makes it the current one.
        if (!db.isEmpty())
            r->SetDBName(db);
        return r;
    }

    QByteArray ExtraName(const char* tag)
    {
        // The process id in the name keeps two test runs on the same server apart.
        const QByteArray name = "sbt_ps_" + QByteArray(tag) + '_' + QByteArray::number(getpid());
        // Registered before the test creates the database, so TearDown drops it even when the test
        // ends early.
        Extra.append(name);
        return name;
    }

    // Reads through Admin, a connection apart from c. What it sees is what a save has committed,
    // not rows that are still pending in c's transaction.
    QByteArray Value(const QByteArray& query) { return First(Admin->Select(query)); }
    int Rows(const char* table) { return Value(QByteArray("SELECT count(*) FROM ") + table).toInt(); }

    // Loads through c unless another connection is given. The plate is returned even when the load
    // failed, with the failure recorded by EXPECT, so callers check Count() with ASSERT before
    // they index colonies. Tests that expect a failing load call LoadPlate themselves.
    std::unique_ptr<TPlate> Load(int id, bool images = true, TMysqlSabrevo* from = nullptr)
    {
        auto p = std::make_unique<TPlate>();
        EXPECT_TRUE((from ? from : c.get())->LoadPlate(id, *p, images));
        return p;
    }

    // A storage connection of the test's own on its database, giving the
    // server one second before it asks whether it still answers.
    void OpenQuick(TMysqlSabrevo& saver)
    {
        // This function returns void so that it can use ASSERT. A failure here does not end the
        // calling test by itself, which is why callers wrap the call in ASSERT_NO_FATAL_FAILURE.
        const TDbServer& s = DbServer();
        saver.SetUi(ui);
        saver.ReadTimeout = 1;
        ASSERT_TRUE(saver.Connect(QStringLiteral("storage"), s.Host, s.AdminUser, s.AdminPassword, s.Port));
        saver.SetDBName(Db);
    }

    // Connections keep using this object after SetUi, so a test can change Stop, OnWait or
    // OnProgress between calls. It is declared before c and so is destroyed after it.
    TTestStorageUi ui;
    std::unique_ptr<TMysqlSabrevo> c;
    QList<QByteArray> Extra;
};

TEST_F(PlateStorage, RoundTripKeepsEveryStoredField)
{
    auto plate = MakePlate(4);
    // Taken before the save, so the comparisons after loading also show that neither saving nor
    // loading changed what the hash is built from, although temperature, CSR and colony names come
    // back altered.
    const QString hash = plate->Hash();
    const int id = c->SavePlate(*plate, false).ValueOr(0);
    ASSERT_GT(id, 0);
    EXPECT_TRUE(Prompts().History.empty());
    EXPECT_EQ(plate->DBId, id);
    // The raw columns are checked apart from the loaded plate, since a mistake made the same way
    // in writing and reading would cancel out in a round trip.
    EXPECT_EQ(Value("SELECT colonycount FROM plate"), "4");
    // The column holds tenths of a degree: 37.25 becomes 372, which loads as 37.2 and not as
    // 37.25.
    EXPECT_EQ(Value("SELECT temperature FROM plate"), "372");
    EXPECT_EQ(Value("SELECT camera_serial FROM plate"), "4294967280");
    EXPECT_EQ(Value("SELECT name FROM colony WHERE number=0"), "y0000000"); // the last 8 characters
    // Thumbnails are 128 x 128 JPEGs.
    for (const char* q : {"SELECT thumb FROM plate", "SELECT thumb FROM colony WHERE number=3"}) {
        const QImage thumb = DecodeImage(Value(q), "JPG");
        EXPECT_EQ(thumb.size(), QSize(128, 128)) << q;
    }

    auto back = Load(id);
    EXPECT_EQ(back->HashBefore, hash);
    EXPECT_EQ(back->Hash(), hash);
    EXPECT_EQ(back->DBId, id);
    EXPECT_EQ(back->Barcode, plate->Barcode);
    EXPECT_EQ(back->PlateName, plate->PlateName);
    EXPECT_EQ(back->Experiment, plate->Experiment);
    EXPECT_EQ(back->UserName, plate->UserName);
    EXPECT_EQ(back->Lab, plate->Lab);
    EXPECT_EQ(back->Media, plate->Media);
    EXPECT_EQ(back->Source, plate->Source);
    EXPECT_EQ(back->CatalogNumber, plate->CatalogNumber);
    EXPECT_EQ(DateTimeToStampDigits(back->DateTime), QStringLiteral("20240305102030"));
    EXPECT_EQ(DateTimeToStampDigits(back->PlatingDateTime), QStringLiteral("20240304080000"));
    // MakePlate sets no UpdateTime. The loaded value comes from the time of storing, which lies
    // after the 2024 date of the plate.
    EXPECT_GT(back->UpdateTime, back->DateTime);
    EXPECT_EQ(back->IncubationTime, 1580u);
    EXPECT_FLOAT_EQ(back->Temperature, 37.2f);
    EXPECT_EQ(back->Colonyid, 4);
    EXPECT_EQ(back->DeviceID, 12);
    EXPECT_EQ(back->RobotID, 3);
    EXPECT_EQ(back->CSR, 6); // lowest bit cleared
    EXPECT_EQ(back->CameraSerial, 0xFFFFFFF0u);
    // host and dbname are not written: the connection's own.
    EXPECT_EQ(back->Host, FromAnsi(c->Host()));
    EXPECT_EQ(back->dbname, FromAnsi(Db));
    EXPECT_EQ(back->DPM, 12.5);
    EXPECT_EQ(back->AgarCompensation, 0.75);
    EXPECT_EQ(back->Parameters.Threshold, 40);
    EXPECT_EQ(back->Parameters.HalfFilterWidth, 5);
    EXPECT_EQ(back->Parameters.Roundness, 0.8);
    EXPECT_EQ(back->Parameters.MinDiameter, 0.5);
    EXPECT_EQ(back->Parameters.MaxDiameter, 9.5);
    EXPECT_EQ(back->Exposure, 0.125);
    EXPECT_EQ(Rgb(back->Image), Rgb(plate->Image));

    ASSERT_EQ(back->Count(), 4);
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const TSample* a = (*plate)[i];
        const TSample* b = (*back)[i];
        EXPECT_EQ(b->sName, a->sName.right(8));
        EXPECT_EQ(b->Checked, a->Checked);
        EXPECT_EQ(b->xydr.X, a->xydr.X);
        EXPECT_EQ(b->xydr.Y, a->xydr.Y);
        EXPECT_EQ(b->xydr.D, a->xydr.D);
        EXPECT_EQ(b->xydr.R, a->xydr.R);
        // ind carries the colony's stored number, which here equals its place in the list. The two
        // part when colonies are missing.
        EXPECT_EQ(b->xydr.ind, i);
        EXPECT_EQ(b->Exposure, a->Exposure);
        EXPECT_EQ(b->Chain, a->Chain);
        EXPECT_EQ(b->Color, i == 1 ? 0xFFFFFFu : a->Color); // colour 0 reads as white
        EXPECT_EQ(b->Zoom, 2);
        EXPECT_FLOAT_EQ(b->mygoodness, 0.5f);
        // The exposure range and decades are stored in single precision, so 0.001 returns as the
        // nearest float. Both sides are narrowed to float before they are compared.
        EXPECT_FLOAT_EQ(static_cast<float>(b->hdrminexposure()), 0.001f);
        EXPECT_FLOAT_EQ(static_cast<float>(b->hdrmaxexposure()), 0.5f);
        EXPECT_FLOAT_EQ(static_cast<float>(b->decades()), 2.5f);
        ASSERT_NE(b->Image(), nullptr);
        EXPECT_EQ(b->Image()->MemCopy(), a->Image()->MemCopy());
        EXPECT_EQ(b->Algorithm, 1);
        if (i == 2) // no features stored: the intensity distribution of the image
            EXPECT_EQ(b->Fingerprint, b->Image()->IntensityDistributionNorm1());
        else
            EXPECT_EQ(b->Fingerprint, a->Fingerprint);
        EXPECT_EQ(b->PlateID, id);
        // SavePlate writes the new colony ids into the plate it was given, so the saved object and
        // the loaded one must agree on them.
        EXPECT_EQ(b->DBId, a->DBId);
        EXPECT_GT(b->DBId, 0);
    }
    // The stored PNG is the plain PNG of the grey image.
    QByteArray png;
    QBuffer buf(&png);
    buf.open(QIODevice::WriteOnly);
    (*plate)[3]->Image()->Bitmap().save(&buf, "PNG");
    EXPECT_EQ(Value("SELECT image FROM colony WHERE number=3"), png);
}

TEST_F(PlateStorage, DiametersLoadAsStoredUnlessOldPixelUnits)
{
    struct Case {
        // The limit decides how a diameter is read. In the third case 8.0 lies above the limit of
        // 1.0 and comes back as 2.0. In the first, 2.0 also lies above the limit of 0, but 0 means
        // no limit, so the value stays as it is.
        double maxDiameter, dpm, d, expected;
    } cases[] = {
        {0, 12.5, 2.0, 2.0},   // no diameter limit, as an import from a folder has
        {9.5, 12.5, 2.0, 2.0}, // within the limit
        {1.0, 2.0, 8.0, 2.0},  // an old row in pixel units
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.maxDiameter);
        // Colonies and their appendix rows go with the plate row, so one DELETE empties the tables
        // for the next case. Without it the count of one plate below would not hold.
        ASSERT_TRUE(Admin->MysqlQuery("DELETE FROM plate"));
        auto plate = MakePlate(2);
        plate->Parameters.MaxDiameter = k.maxDiameter;
        plate->DPM = k.dpm;
        (*plate)[1]->xydr.D = k.d;
        const QString hash = plate->Hash();
        const int id = c->SavePlate(*plate, false).ValueOr(0);
        ASSERT_GT(id, 0);
        auto back = Load(id);
        ASSERT_EQ(back->Count(), 2);
        EXPECT_EQ((*back)[1]->xydr.D, k.expected);
        // The converted row is left out, because its diameter no longer equals the one that was
        // hashed before saving.
        if (k.expected == k.d) {
            EXPECT_EQ(back->Hash(), hash);
            // Stored again, it is the same plate.
            EXPECT_EQ(c->SavePlate(*back, true).ValueOr(0), id);
            EXPECT_EQ(Rows("plate"), 1);
        }
    }
}

TEST_F(PlateStorage, NullColumnsLoadTheirFallbacks)
{
    auto plate = MakePlate(3);
    const int id = c->SavePlate(*plate, false).ValueOr(0);
    ASSERT_GT(id, 0);
    // host and dbname are filled here to show the other side of the round trip: a stored value
    // wins, and only an empty column falls back to the connection's own host and database.
    ASSERT_TRUE(Admin->MysqlQuery("UPDATE plate SET camera_serial=NULL,agarcompensation=NULL,exposure=NULL,"
                                  "host='labhost',dbname='olddb',csr=NULL,temperature=NULL"));
    ASSERT_TRUE(Admin->MysqlQuery("UPDATE colony SET exposure=NULL,chain=NULL,color=NULL WHERE number=0"));
    // A negative colour is out of range and must load as white, just like the NULL of colony 0 and
    // the zero elsewhere.
    ASSERT_TRUE(Admin->MysqlQuery("UPDATE colony SET color=-5 WHERE number=1"));
    const int c0 = Value("SELECT id FROM colony WHERE number=0").toInt();
    // Colony 0 loses its whole appendix row rather than single values. Its zoom of 1, goodness of
    // 2.0 and exposure range of 0 below are thus the defaults for a missing row.
    ASSERT_TRUE(Admin->MysqlQuery("DELETE FROM appendix WHERE colonyid=" + QByteArray::number(c0)));

    // Loaded without colony images, so colony 2, which has no stored features, has no picture to
    // compute a fingerprint from either. Its fingerprint stays empty and Algorithm 0, where a load
    // with images fills in the intensity distribution.
    auto back = Load(id, false);
    EXPECT_EQ(back->CameraSerial, 0u);
    EXPECT_EQ(back->AgarCompensation, 0);
    EXPECT_EQ(back->Exposure, 0);
    EXPECT_EQ(back->CSR, 0);
    EXPECT_EQ(back->Temperature, 0);
    EXPECT_EQ(back->Host, QStringLiteral("labhost"));
    EXPECT_EQ(back->dbname, QStringLiteral("olddb"));
    EXPECT_FALSE(back->Image.isNull()); // the photograph is read without LoadImages too
    ASSERT_EQ(back->Count(), 3);
    const TSample* s = (*back)[0];
    EXPECT_EQ(s->Image(), nullptr);
    EXPECT_EQ(s->Exposure, 0);
    EXPECT_EQ(s->Chain, -1);
    EXPECT_EQ(s->Color, 0xFFFFFFu);
    EXPECT_EQ(s->Zoom, 1);
    EXPECT_FLOAT_EQ(s->mygoodness, 2.0f);
    EXPECT_EQ(s->hdrminexposure(), 0);
    EXPECT_EQ(s->Algorithm, 0); // no features, no image: no fingerprint
    EXPECT_TRUE(s->Fingerprint.empty());
    EXPECT_EQ((*back)[1]->Color, 0xFFFFFFu);
    EXPECT_TRUE((*back)[2]->Fingerprint.empty());
    EXPECT_EQ((*back)[2]->Algorithm, 0);

    // NULL in a number column read with "." is a conversion error.
    ASSERT_TRUE(Admin->MysqlQuery("UPDATE plate SET dpm=NULL"));
    TPlate broken;
    EXPECT_FALSE(c->LoadPlate(id, broken, false));
}

TEST_F(PlateStorage, PlateWithoutImageAndColoniesWithoutImages)
{
    // The colonies are added by hand below, because those from MakePlate have images. A default
    // TSample has none and is not stored.
    auto plate = MakePlate(0);
    plate->Image = QImage();
    for (int i = 0; i < 2; ++i)
        plate->Add(std::make_unique<TSample>());
    const int id = c->SavePlate(*plate, false).ValueOr(0);
    ASSERT_GT(id, 0);
    // colonycount counts the stored colonies, 0, and not the 2 in the plate's list. The thumbnail
    // is an empty value rather than NULL, as a NULL would turn the whole concat into NULL, while
    // the image column really is NULL.
    EXPECT_EQ(Value("SELECT concat(colonycount,'/',length(thumb),'/',image IS NULL) FROM plate"), "0/0/1");
    EXPECT_EQ(Rows("colony"), 0);
    auto back = Load(id);
    EXPECT_TRUE(back->Image.isNull());
    EXPECT_EQ(back->Count(), 0);
}

// A colour photograph, saved from any layout and loaded back (Qt decodes
// the stored PNG as 32-bit), finds the colonies it found before saving.
TEST_F(PlateStorage, ColourPhotographFindsTheSameColoniesAfterLoading)
{
    auto plate = MakePlate(0);
    plate->Image = ColonyPhotograph();
    plate->DPM = 10;
    plate->Parameters.Threshold = 128;
    plate->Parameters.Roundness = 0;
    plate->Parameters.MinDiameter = 0.5;
    plate->Parameters.MaxDiameter = 3;
    // The search result before any conversion or saving is the reference for each format below.
    plate->FindColonies(plate->SpotList);
    const auto expected = SpotPoints(plate->SpotList);
    // Without this an image in which nothing is found would pass the test, with empty lists equal
    // to each other.
    ASSERT_EQ(expected.size(), 3u);
    const QImage photo = plate->Image;
    for (const QImage::Format f : {QImage::Format_RGB888, QImage::Format_RGB32, QImage::Format_ARGB32}) {
        SCOPED_TRACE(f);
        plate->Image = photo.convertToFormat(f);
        // The barcode is part of the hash. A new one for each format makes every save a plate of
        // its own instead of a conflict with the one before.
        plate->Barcode = QStringLiteral("COLOUR-%1").arg(int(f));
        // Searched again in the new layout before saving, so a failure here points to the pixel
        // format and a failure after Load points to storage.
        plate->FindColonies(plate->SpotList);
        EXPECT_EQ(SpotPoints(plate->SpotList), expected);
        const int id = c->SavePlate(*plate, false).ValueOr(0);
        ASSERT_GT(id, 0);
        auto back = Load(id);
        ASSERT_EQ(back->Image.size(), photo.size());
        back->FindColonies(back->SpotList);
        EXPECT_EQ(SpotPoints(back->SpotList), expected) << "loaded as format " << back->Image.format();
    }
}

TEST_F(PlateStorage, DatabaseWithoutColourColumnLoadsWhiteAndStillSaves)
{
    // Altered through Admin after c has connected. c would go on with the columns it knew, so the
    // test needs the new connection d for both saving and loading.
    ASSERT_TRUE(Admin->MysqlQuery("ALTER TABLE colony DROP COLUMN color"));
    auto d = Sabrevo(Db); // its table cache has no colour column
    auto plate = MakePlate(2);
    const int id = d->SavePlate(*plate, false).ValueOr(0);
    ASSERT_GT(id, 0);
    auto back = Load(id, false, d.get());
    ASSERT_EQ(back->Count(), 2);
    EXPECT_EQ((*back)[0]->Color, 0xFFFFFFu);
}

TEST_F(PlateStorage, HashConflictChoices)
{
    struct Case {
        const char* name;
        bool ignore;
        int answer; // -1 Cancel, 0 Replace Plate Info, 1 Replace Entire Plate
    };
    // The same plate is saved twice under four policies. "ignore" and "cancel" keep the stored
    // data, "info" overwrites the plate's fields but keeps its colonies, and "entire" puts a new
    // plate row with new colonies in place of the old one.
    for (const Case& k : {Case{"ignore", true, -1}, Case{"cancel", false, -1}, Case{"info", false, 0},
                          Case{"entire", false, 1}}) {
        SCOPED_TRACE(k.name);
        ASSERT_TRUE(Admin->MysqlQuery("DELETE FROM plate"));
        auto first = MakePlate(3);
        const int e = c->SavePlate(*first, false).ValueOr(0);
        ASSERT_GT(e, 0);
        // Ordered by number so that the text can be compared later. An equal list means the same
        // colony rows are still there, and a different one means they were written anew.
        const QByteArray colonyIds = Value("SELECT group_concat(id ORDER BY number) FROM colony");

        auto again = MakePlate(3);
        // Media and temperature can differ without changing the hash, so the conflict still
        // arises, and their stored values tell afterwards whether the second plate's information
        // was written.
        again->Media = QStringLiteral("Blood agar"); // not part of the hash
        again->Temperature = 30;
        Prompts().History.clear();
        Prompts().Answers = {k.answer};
        TLogCapture log;
        const int r = c->SavePlate(*again, k.ignore).ValueOr(0);

        EXPECT_EQ(Rows("plate"), 1);
        if (k.ignore)
            EXPECT_TRUE(log.Contains(QStringLiteral("Plate Dish 'one' was not saved HASH conflict")));
        else {
            ASSERT_EQ(Prompts().History.size(), 1u);
            EXPECT_EQ(Prompts().History[0].choices,
                      QStringList({QStringLiteral("Replace Plate Info"), QStringLiteral("Replace Entire Plate")}));
            EXPECT_TRUE(Prompts().History[0].text.contains(QStringLiteral("Plate ID: %1").arg(e)));
        }
        if (k.answer == 1) {
            // Replacing the entire plate inserts a new row, so the returned id is above the old
            // one, and the three colonies belong to the new id.
            EXPECT_GT(r, e);
            EXPECT_EQ(again->DBId, r);
            EXPECT_NE(Value("SELECT group_concat(id ORDER BY number) FROM colony"), colonyIds);
            EXPECT_EQ(Value("SELECT count(*) FROM colony WHERE plateid=" + QByteArray::number(r)), "3");
        } else {
            // In the other three cases the call returns the id of the plate already stored and
            // gives the in-memory plate and colonies the stored ids, even when nothing was
            // written.
            EXPECT_EQ(r, e);
            EXPECT_EQ(again->DBId, e);
            EXPECT_EQ(Value("SELECT group_concat(id ORDER BY number) FROM colony"), colonyIds);
            for (int i = 0; i < 3; ++i)
                EXPECT_EQ((*again)[i]->DBId, (*first)[i]->DBId);
        }
        const QByteArray media = Value("SELECT media.name FROM plate JOIN media ON mediaid=media.id");
        const QByteArray temperature = Value("SELECT temperature FROM plate");
        const bool changed = k.answer >= 0 && !k.ignore;
        EXPECT_EQ(media, changed ? "Blood agar" : "Agar");
        // Again tenths of a degree: 30 is stored as 300, and the first plate's 37.25 stays 372.
        EXPECT_EQ(temperature, changed ? "300" : "372");
        // Counts across all plates, so appendix rows left behind by a replaced plate would make
        // this 6.
        EXPECT_EQ(Rows("appendix"), 3);
    }
}

TEST_F(PlateStorage, StoredColonyIdsAreMatchedByNumber)
{
    auto plate = MakePlate(3);
    (*plate)[0]->SetImage(nullptr); // not stored: the stored numbers are 1 and 2
    ASSERT_GT(c->SavePlate(*plate, false).ValueOr(0), 0);
    EXPECT_EQ(Value("SELECT group_concat(number ORDER BY id) FROM colony"), "1,2");
    auto again = MakePlate(3);
    (*again)[0]->SetImage(nullptr);
    // With ignore set, the conflict stores nothing and only hands out the stored ids. Matching by
    // position would give colony 0 the id of number 1 and shift the rest; matching by number
    // leaves colony 0 at 0.
    ASSERT_GT(c->SavePlate(*again, true).ValueOr(0), 0);
    EXPECT_EQ((*again)[0]->DBId, 0);
    EXPECT_EQ((*again)[1]->DBId, Value("SELECT id FROM colony WHERE number=1").toInt());
    EXPECT_EQ((*again)[2]->DBId, Value("SELECT id FROM colony WHERE number=2").toInt());
}

TEST_F(PlateStorage, EmptyStoredPlateWithTheSameHashIsReplacedWithoutAQuestion)
{
    // No photograph and no colonies make this a planned plate, a row entered before there is
    // anything to lose. A stored plate in this state gives way without a question.
    auto planned = MakePlate(0);
    planned->Image = QImage();
    const int first = c->SavePlate(*planned, false).ValueOr(0);
    ASSERT_GT(first, 0);
    const int second = c->SavePlate(*planned, false).ValueOr(0);
    // A higher id shows that the row was deleted and inserted anew rather than returned as an
    // existing conflict.
    EXPECT_GT(second, first);
    EXPECT_TRUE(Prompts().History.empty());
    EXPECT_EQ(Rows("plate"), 1);
}

TEST_F(PlateStorage, PlannedRowGoesOnlyWithASuccessfulSave)
{
    auto planned = MakePlate(0);
    planned->Image = QImage();
    const int r = c->SavePlate(*planned, false).ValueOr(0);
    ASSERT_GT(r, 0);
    // Follows the planned row by its id, since a plain count could not tell it from another plate
    // stored meanwhile.
    const QByteArray rowOf = "SELECT count(*) FROM plate WHERE id=" + QByteArray::number(r);

    // Photographed later: a different date, so a different hash.
    auto photographed = MakePlate(2);
    photographed->DateTime = At("2024-03-06 09:00:00");
    // A failing save keeps the planned row.
    photographed->DPM = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(c->SavePlate(*photographed, false).ValueOr(0), 0);
    EXPECT_EQ(Value(rowOf), "1");
    // Cancel on a conflict with another stored plate keeps it too.
    auto other = MakePlate(2);
    // The same date gives this plate the hash of the photographed one, while the different name
    // keeps it from taking the planned row for itself.
    other->DateTime = photographed->DateTime;
    other->PlateName = QStringLiteral("Other dish"); // the name is not part of the hash
    ASSERT_GT(c->SavePlate(*other, false).ValueOr(0), 0);
    photographed->DPM = 12.5;
    Prompts().Answers = {-1};
    // Cancel returns the id of the plate that holds the hash, not 0, so a positive result does not
    // mean that the given plate was written.
    EXPECT_EQ(c->SavePlate(*photographed, false).ValueOr(0), other->DBId);
    EXPECT_EQ(Value(rowOf), "1");

    // Removes the conflicting plate and keeps the planned row, so the last save has no question to
    // ask and must itself clear the plan.
    ASSERT_TRUE(Admin->MysqlQuery("DELETE FROM plate WHERE id<>" + QByteArray::number(r)));
    const int id = c->SavePlate(*photographed, false).ValueOr(0);
    EXPECT_GT(id, r);
    EXPECT_EQ(Value(rowOf), "0");
    EXPECT_EQ(Rows("plate"), 1);
}

TEST_F(PlateStorage, ANewBarcodeTakesNoStoredPlatesPlace)
{
    // A plan of another workstation with the barcode just made here: same
    // identity, same barcode only, or a planned row that the save would
    // otherwise take for its own. Each is told as taken and stays.
    auto planned = [](const char* name, int device) {
        auto p = MakePlate(0, QStringLiteral("240101120000123"));
        p->Image = QImage();
        p->PlateName = QLatin1String(name);
        p->DeviceID = device;
        return p;
    };
    // Says when the other workstation stores its plate: before the save, from within it through
    // the progress callback, or not at all.
    enum TWhen { kBefore, kDuringTheSave, kNever };
    const struct {
        const char* name;
        TWhen when;
        int device; // of the plate stored by the other workstation
        const char* plateName;
    } cases[] = {
        {"the same identity", kBefore, 12, "Theirs"},
        {"the same barcode on another device", kBefore, 5, "Theirs"},
        {"a planned row of this name, user and experiment", kBefore, 5, "Ours"},
        {"the same identity, stored while this save is under way", kDuringTheSave, 12, "Theirs"},
        {"a free barcode", kNever, 12, "Theirs"},
    };
    auto other = Sabrevo(Db);
    // The second connection needs a ui of its own. If it shared the fixture's, its save would
    // report progress to the same OnProgress callback while stored is still 0 and start yet
    // another save from inside itself.
    TTestStorageUi otherUi;
    other->SetUi(otherUi);
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        ASSERT_TRUE(Admin->MysqlQuery("DELETE FROM plate"));
        auto theirs = planned(k.plateName, k.device);
        int stored = 0;
        if (k.when == kBefore) {
            ASSERT_GT(stored = other->SavePlate(*theirs, false).ValueOr(0), 0);
        }
        if (k.when == kDuringTheSave)
            ui.OnProgress = [&](int, int, int) {
                // Progress is reported more than once in a save. The check lets the other
                // workstation store its plate at the first report only.
                if (stored == 0)
                    stored = other->SavePlate(*theirs, false).ValueOr(0);
            };
        auto ours = planned("Ours", 12);
        // The third argument says that the barcode was just made here. Any stored plate with it is
        // then somebody else's, even one that the save would otherwise replace as its own plan.
        const TResult<int> saved = c->SavePlate(*ours, false, true);
        ui.OnProgress = nullptr;
        ASSERT_TRUE(saved) << saved.Error().toStdString();
        EXPECT_TRUE(Prompts().History.empty());
        EXPECT_EQ(c->TransactionCount(), 0);
        if (k.when == kNever) {
            EXPECT_GT(*saved, 0);
            EXPECT_EQ(Value("SELECT name FROM plate"), "Ours");
            continue;
        }
        // A taken barcode is reported as a value and not as an error, so callers have to compare
        // with kBarcodeTaken before they use the result as an id.
        EXPECT_EQ(*saved, TMysqlSabrevo::kBarcodeTaken);
        EXPECT_EQ(ours->DBId, 0);
        ASSERT_GT(stored, 0);
        EXPECT_EQ(Admin->Select("SELECT id, name FROM plate"),
                  (TRows{TRow{QByteArray::number(stored), QByteArray(k.plateName)}}));
    }
    // Without it the same identity is this save's own planned plate, replaced.
    auto again = planned("Ours", 12);
    // The last case left a stored plate named "Ours". Without the third argument it is replaced,
    // so the table again holds one row of that name.
    EXPECT_GT(c->SavePlate(*again, false).ValueOr(0), 0);
    EXPECT_EQ(Admin->Select("SELECT name FROM plate"), (TRows{TRow{"Ours"}}));
}

TEST_F(PlateStorage, FailedSavesLeaveNoRowsAndReturnZero)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        // Spoils one field of an otherwise valid three-colony plate, so the failure can be traced
        // to that field. Spoiling a colony or its goodness makes the save fail later than spoiling
        // the plate row does.
        std::function<void(TPlate&)> spoil;
        const char* why; // in the line after "The plate was not saved"
    };
    // The failures come from different places. Too long a name and a NaN in a number column are
    // refused by the server, whose message is passed on. A temperature is refused with a message
    // of its own: 3e8 degrees would be 3,000,000,000 tenths, more than a signed 32-bit number
    // holds.
    const Case cases[] = {
        {"81-character plate name", [](TPlate& p) { p.PlateName = QString(81, QLatin1Char('n')); },
         "Data too long for column 'name'"},
        {"81-character lab name", [](TPlate& p) { p.Lab = QString(81, QLatin1Char('l')); }, "lab"},
        {"NaN dpm", [nan](TPlate& p) { p.DPM = nan; }, "Unknown column 'NAN'"},
        {"NaN temperature", [](TPlate& p) { p.Temperature = std::numeric_limits<float>::quiet_NaN(); },
         "A temperature of nan \u00B0C cannot be stored"},
        {"temperature of 3e8", [](TPlate& p) { p.Temperature = 3e8f; },
         "A temperature of 3e+08 \u00B0C cannot be stored"},
        {"NaN colony exposure", [nan](TPlate& p) { p[2]->Exposure = nan; }, "Unknown column 'NAN'"},
        {"NaN goodness", [](TPlate& p) { p[1]->mygoodness = std::numeric_limits<float>::quiet_NaN(); },
         "Unknown column 'NAN'"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        auto plate = MakePlate(3);
        k.spoil(*plate);
        const TResult<int> saved = c->SavePlate(*plate, false);
        EXPECT_EQ(saved.ValueOr(0), 0);
        // The error has exactly two lines, a fixed headline and the cause, and other tests compare
        // against the same form.
        const QStringList lines = saved.Error().split(QLatin1Char('\n'));
        ASSERT_EQ(lines.size(), 2) << saved.Error().toStdString();
        EXPECT_EQ(lines[0], QStringLiteral("The plate was not saved"));
        EXPECT_TRUE(lines[1].contains(QString::fromUtf8(k.why))) << lines[1].toStdString();
        EXPECT_EQ(Rows("plate"), 0);
        EXPECT_EQ(Rows("colony"), 0);
        EXPECT_EQ(Rows("appendix"), 0);
        // The table holds one row without any saved plate. "Lab 1", added on the way to the plate
        // row, would make it two if it outlived the rollback.
        EXPECT_EQ(Rows("lab"), 1); // the list names went with the rest
        // Ids are handed to the plate and its colonies only for rows that stay. An id left from a
        // rolled back save would point to nothing, or later to another plate.
        EXPECT_EQ(plate->DBId, 0);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ((*plate)[i]->DBId, 0);
        EXPECT_EQ(c->TransactionCount(), 0);
    }
    // The connection is usable afterwards.
    auto good = MakePlate(1);
    // Shows that the failed saves left no open transaction or busy state that would spoil the next
    // one.
    EXPECT_GT(c->SavePlate(*good, false).ValueOr(0), 0);
}

TEST_F(PlateStorage, OlderSchemaFailsWithoutHalfSavedRows)
{
    ASSERT_TRUE(Admin->MysqlQuery("ALTER TABLE plate DROP COLUMN camera_serial"));
    // A connection opened after the change, so that it starts from the altered table.
    auto d = Sabrevo(Db);
    auto plate = MakePlate(2);
    EXPECT_EQ(d->SavePlate(*plate, false).ValueOr(0), 0);
    EXPECT_EQ(Rows("plate"), 0);
    // As with the lab names, one row is there without a saved plate; the experiment name of the
    // failed save must be gone as well.
    EXPECT_EQ(Rows("experiment"), 1);
}

TEST_F(PlateStorage, ReplaceEntirePlateKeepsTheStoredPlateWhenTheInsertFails)
{
    auto plate = MakePlate(3);
    const int e = c->SavePlate(*plate, false).ValueOr(0);
    ASSERT_GT(e, 0);
    auto again = MakePlate(3);
    again->DPM = std::numeric_limits<double>::quiet_NaN(); // not part of the hash
    // Answer 1 chooses "Replace Entire Plate", which deletes the stored plate and inserts the new
    // one. Both steps stand or fall together, so when the insert fails the old plate has to be
    // back under its old id.
    Prompts().Answers = {1};
    EXPECT_EQ(c->SavePlate(*again, false).ValueOr(0), 0);
    EXPECT_EQ(Value("SELECT id FROM plate"), QByteArray::number(e));
    EXPECT_EQ(Rows("colony"), 3);
    EXPECT_EQ(Rows("appendix"), 3);
}

TEST_F(PlateStorage, StatementLargerThanTheServerAcceptsRollsBack)
{
    qint64 maxPacket = DbServer().MaxPacket;
    if (maxPacket <= 0)
        maxPacket = Value("SELECT @@max_allowed_packet").toLongLong();
    ASSERT_GT(maxPacket, 0);
    // Noise does not compress: a photograph whose PNG alone exceeds the limit.
    const int side = static_cast<int>(std::sqrt(maxPacket / 3.0 * 1.1)) + 1;
    // At 3 bytes a pixel the side is chosen for about 1.1 times the packet limit. For a limit of
    // 16777216 bytes it is 2481, which gives 18466083 bytes of pixels.
    QImage big(side, side, QImage::Format_RGB888);
    std::mt19937 gen(3);
    for (int y = 0; y < side; ++y) {
        // Filled line by line because QImage pads each line to a multiple of 4 bytes. With a side
        // of 2481 the 7443 colour bytes are followed by one byte of padding.
        uchar* line = big.scanLine(y);
        for (int x = 0; x < side * 3; ++x)
            line[x] = static_cast<uchar>(gen());
    }
    auto plate = MakePlate(2);
    plate->Image = big;
    // The save must end as an ordinary failure with everything undone, including the media name,
    // and the next save must work on the same object.
    EXPECT_EQ(c->SavePlate(*plate, false).ValueOr(0), 0);
    EXPECT_EQ(Rows("plate"), 0);
    EXPECT_EQ(Rows("media"), 1);
    auto good = MakePlate(1);
    EXPECT_GT(c->SavePlate(*good, false).ValueOr(0), 0);
}

TEST_F(PlateStorage, ConnectionKilledMidSaveLeavesNothing)
{
    // Asked through c itself, because the KILL below needs the server's id of exactly this
    // connection.
    const QByteArray connection = First(c->Select("SELECT CONNECTION_ID()"));
    auto watcher = NewConnection(false);
    bool killed = false;
    bool busySeen = false;
    // The progress window pumps events between colonies; the kill comes
    // once the save's transaction is open and a few colonies are written.
    int pumpsInTransaction = 0;
    QTimer timer;
    // An interval of 0 makes the timer fire whenever the event loop is pumped, which places its
    // code between two steps of the running save.
    timer.setInterval(0);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        busySeen = busySeen || c->Busy();
        // Only pumps with an open transaction count. Killing at the third one ensures that rows
        // have already been written and must be undone.
        if (c->TransactionCount() > 0 && ++pumpsInTransaction == 3) {
            killed = watcher->MysqlQuery("KILL " + connection);
            timer.stop();
        }
    });
    timer.start();
    // Eight colonies give the save enough pumps to reach the third one within its transaction.
    auto plate = MakePlate(8);
    EXPECT_EQ(c->SavePlate(*plate, false).ValueOr(0), 0);
    timer.stop();
    EXPECT_TRUE(killed);
    EXPECT_TRUE(busySeen);
    EXPECT_FALSE(c->Busy());
    EXPECT_EQ(Rows("plate"), 0);
    EXPECT_EQ(Rows("colony"), 0);
    // The progress window must be closed on the failure path too.
    EXPECT_EQ(ui.Open, 0);
    // The next save connects again.
    auto good = MakePlate(1);
    EXPECT_GT(c->SavePlate(*good, false).ValueOr(0), 0);
}

// Connection kills at changing points of plain saves and of "Replace Entire
// Plate": between statements (at the progress window's pumps) and at any
// moment (from another thread). Whatever a kill hits, no plate is left
// half-stored, no colony without its plate or appendix, no plate twice, and
// the next save goes through.
TEST_F(PlateStorage, KillsInTheMiddleOfSavesAndReplacementsLeaveWholePlates)
{
    auto killer = NewConnection(false);
    killer->IgnoreErrors = true;
    // While this is empty the timer does nothing, so it is set only around the save that is to be
    // disturbed.
    QByteArray target; // the connection to kill at pump killAt
    int pump = 0, killAt = 0;
    // Atomic because it is raised both by the timer on this thread and by the killing thread.
    std::atomic<int> kills = 0;
    QTimer timer;
    timer.setInterval(0);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        if (!target.isEmpty() && ++pump == killAt) {
            kills += killer->MysqlQuery("KILL CONNECTION " + target) ? 1 : 0;
            target.clear();
        }
    });
    timer.start();
    // Checks what must hold after each save, disturbed or not: colonycount agrees with the
    // colonies present, colonies have their plate, colonies and appendix rows come in pairs, and
    // the connection is neither busy nor inside a transaction.
    auto whole = [&] {
        EXPECT_EQ(Value("SELECT count(*) FROM plate p WHERE colonycount <> (SELECT count(*) FROM colony WHERE "
                        "plateid=p.id)"),
                  "0");
        EXPECT_EQ(Value("SELECT count(*) FROM colony LEFT JOIN plate ON plateid=plate.id WHERE plate.id IS NULL"),
                  "0");
        EXPECT_EQ(Value("SELECT count(*) FROM colony LEFT JOIN appendix ON colonyid=colony.id WHERE colonyid IS "
                        "NULL"),
                  "0");
        EXPECT_EQ(Value("SELECT count(*) FROM appendix LEFT JOIN colony ON colonyid=colony.id WHERE colony.id IS "
                        "NULL"),
                  "0");
        EXPECT_EQ(c->TransactionCount(), 0);
        EXPECT_FALSE(c->Busy());
    };

    // The loop runs until 50 kills have gone through, since a KILL may fail or its pump may not
    // come, and gives up after 150 rounds.
    constexpr int kKills = 50, kMaxRounds = 150;
    int round = 0;
    for (; round < kMaxRounds && kills < kKills; ++round) {
        SCOPED_TRACE(round);
        // Odd rounds replace a plate saved undisturbed just before; even rounds save a new one.
        const bool replace = round % 2 == 1;
        const int colonies = 2 + round % 5;
        auto plate = MakePlate(colonies);
        plate->DateTime = At("2024-01-01 00:00:00") + round; // a plate of its own each round
        if (replace) {
            ASSERT_GT(c->SavePlate(*plate, false).ValueOr(0), 0);
        }
        // Asked again in each round, because a connection that was killed comes back under a new
        // id.
        const QByteArray connection = First(c->Select("SELECT CONNECTION_ID()"));
        std::thread anyMoment;
        // Every third round kills from a thread after 0 to 6 milliseconds, which can hit a
        // statement in progress. target stays empty in these rounds, so the timer and the thread
        // do not use the killer connection at the same time.
        if (round % 3 == 2) {
            anyMoment = std::thread([&killer, &kills, connection, wait = round % 7] {
                std::this_thread::sleep_for(std::chrono::milliseconds(wait));
                kills += killer->MysqlQuery("KILL CONNECTION " + connection) ? 1 : 0;
            });
        } else {
            // The save pumps once before its transaction and once per colony.
            target = connection;
            pump = 0;
            // Walks through the possible pumps, 1 to colonies + 1. Round 7 has 2 + 7 % 5 = 4
            // colonies and 7 / 3 = 2, so killAt is 1 + 2 % 5 = 3, the pump of the second colony.
            killAt = 1 + round / 3 % (colonies + 1);
        }
        Prompts().Answers = {1};
        // The result is dropped on purpose: the kill may come too early, too late or in the
        // middle, and either outcome is allowed as long as the tables are whole.
        c->SavePlate(*plate, false).ValueOr(0);
        // Disarms the timer, so a kill that has not come yet cannot hit the undisturbed save
        // below.
        target.clear();
        // Joined before the tables are checked, for the same reason: a late KILL must fall into
        // this save and not into a later one.
        if (anyMoment.joinable())
            anyMoment.join();
        Prompts().Answers.clear();
        whole();
        // A save is stored once or not at all; a replacement leaves the old
        // plate or the new one.
        const QByteArray hash = c->Quote(ToAnsi(plate->Hash()));
        const int stored = Value("SELECT count(*) FROM plate WHERE hash=" + hash).toInt();
        // In a replacement round a plate was stored beforehand, so finding none would mean that
        // the old one was lost without a new one. Only a plain save may leave nothing.
        EXPECT_TRUE(stored == 1 || (stored == 0 && !replace)) << stored;

        // Undisturbed, the same save goes through.
        Prompts().Answers = {1};
        // A plain round passes ignore, so a plate that did get stored is simply found again. A
        // replacement round replaces it once more with answer 1.
        EXPECT_GT(c->SavePlate(*plate, !replace).ValueOr(0), 0);
        Prompts().Answers.clear();
        whole();
        EXPECT_EQ(Value("SELECT colonycount FROM plate WHERE hash=" + hash).toInt(), colonies);
        // Each round leaves one plate with a date of its own, so the count grows by one per round
        // and shows both losses and doubles.
        EXPECT_EQ(Rows("plate"), round + 1);
        // Stops at the first failing round, since later ones would build on tables that are
        // already wrong and only repeat the failure.
        if (HasFailure())
            break;
    }
    timer.stop();
    EXPECT_GE(kills, kKills) << "in " << round << " rounds";
}

// Another client holds the colony table: the load waits, saying for what,
// and a stop ends it as a plate that was not loaded.
TEST_F(PlateStorage, ALoadBehindALockedTableWaitsAndStoppedSaysThePlateWasNotLoaded)
{
    auto plate = MakePlate(2);
    const int id = c->SavePlate(*plate, false).ValueOr(0);
    ASSERT_GT(id, 0);
    auto blocker = NewConnection();
    // Only the colony table is locked, so the load can still read the plate row and gets stuck at
    // the colonies.
    ASSERT_TRUE(blocker->MysqlQuery("LOCK TABLES colony WRITE"));
    c->ReadTimeout = 1;
    const QString held = QStringLiteral("Another client holds the data: Waiting for table metadata lock");
    // The action runs when a wait is reported with exactly this text, so Stop is pressed only once
    // the load is known to be held up by the other client's lock.
    ui.OnceWaited(0, held, [&] { ui.Stop = true; });
    TPlate loaded;
    const TStatus status = c->LoadPlate(id, loaded, true);
    ui.OnWait = nullptr;
    ui.Stop = false;
    ASSERT_TRUE(blocker->MysqlQuery("UNLOCK TABLES"));
    ASSERT_FALSE(status);
    EXPECT_EQ(status.Error(),
              QStringLiteral("Plate ID = %1 was not loaded: %2").arg(id).arg(TMysqlCustom::kStoppedText));
    // Nothing of a stopped load may stay in the plate, since a caller could otherwise take it for
    // a complete one.
    EXPECT_EQ(loaded.Count(), 0);
    EXPECT_EQ(ui.Open, 0);
    TPlate again;
    EXPECT_TRUE(c->LoadPlate(id, again, true));
    EXPECT_EQ(again.Count(), 2);
}

TEST_F(PlateStorage, AStoppedLoadIsNoLoadAndNoCallerStoresAPart)
{
    auto plate = MakePlate(5);
    const int id = c->SavePlate(*plate, false).ValueOr(0);
    ASSERT_GT(id, 0);
    // Stop pressed while colony 2 of 5 is reported.
    ui.OnProgress = [this](int bar, int index, int count) {
        // The callback serves several progress bars, so bar, count and index together pick out the
        // third colony report, index 2 of 5. Two colonies are done by then, as the error text
        // below says.
        if (bar == 1 && count == 5 && index == 2)
            ui.Stop = true;
    };
    const QString stopped = QStringLiteral("Plate ID = %1 was not loaded: stopped after 2 of 5 colonies").arg(id);
    {
        TPlate partial;
        const TStatus loaded = c->LoadPlate(id, partial, true);
        EXPECT_FALSE(loaded);
        EXPECT_EQ(loaded.Error(), stopped);
        EXPECT_EQ(partial.Count(), 0);
        EXPECT_EQ(ui.Open, 0);
        EXPECT_TRUE(Prompts().History.empty()); // the caller tells
    }
    // A copy stores nothing of it, and asks nothing: the user stopped it.
    {
        const QByteArray other = ExtraName("stopcopy");
        auto dst = Sabrevo();
        ASSERT_TRUE(dst->CreateDB(other));
        // Stop stays set after the first load and has to be cleared, or the copy would be stopped
        // before it reaches the colony where it is meant to stop.
        ui.Stop = false;
        bool abort = false;
        EXPECT_EQ(c->CopyPlate(*dst, id, abort), 0);
        // abort is set without a question, so a loop copying many plates ends here. A load that
        // fails for another reason asks whether to continue instead.
        EXPECT_TRUE(abort);
        EXPECT_EQ(First(dst->Select("SELECT count(*) FROM plate")), "0");
        EXPECT_EQ(First(dst->Select("SELECT count(*) FROM colony")), "0");
        EXPECT_TRUE(Prompts().History.empty());
    }
    // Rehash ends there without hashing a part, and says it was stopped.
    {
        // A hash that Rehash would have to change. It must still be 'x' afterwards, as a hash made
        // from two of the five colonies would be wrong.
        ASSERT_TRUE(Admin->MysqlQuery("UPDATE plate SET hash='x'"));
        ui.Stop = false;
        // Returns the number of plates whose hash was not brought up to date, here the single one
        // it was stopped in.
        EXPECT_EQ(c->Rehash(), 1);
        EXPECT_EQ(Value("SELECT hash FROM plate"), "x");
        ASSERT_FALSE(Prompts().History.empty());
        EXPECT_EQ(Prompts().History.back().text, QStringLiteral("Stopped: 0 of 1 plate hashes were updated"));
    }
    // Without Stop everything comes.
    ui.OnProgress = nullptr;
    ui.Stop = false;
    auto whole = Load(id);
    EXPECT_EQ(whole->Count(), 5);
}

// Another client holds what a save needs (the row of a user name it has
// just stored): the save waits for it past the read timeout with its
// progress shown, goes through once the other client lets go, and ends
// unsaved, saying so, when the user stops it.
TEST_F(PlateStorage, ASaveWaitsForAnotherClientsLockAndCanBeStopped)
{
    TMysqlSabrevo saver;
    ASSERT_NO_FATAL_FAILURE(OpenQuick(saver));
    auto blocker = NewConnection();
    const auto hold = [&] {
        ASSERT_TRUE(blocker->StartTransaction());
        // The insert stays uncommitted. A save that stores the same user name has to wait until it
        // is known whether this row will exist.
        ASSERT_TRUE(blocker->MysqlQuery("INSERT INTO user (name) VALUES ('Anna')"));
    };
    // The plate's user as a name another client is storing, and as a stored
    // name another client holds for an update: stopped, neither is saved.
    const auto holdStored = [&] {
        // Runs before the transaction starts, so the name is stored for good. The rollback in the
        // loop frees the lock but leaves the row.
        ASSERT_TRUE(blocker->MysqlQuery("INSERT IGNORE INTO user (name) VALUES ('Anna')"));
        ASSERT_TRUE(blocker->StartTransaction());
        ASSERT_EQ(blocker->Select("SELECT id FROM user WHERE name='Anna' FOR UPDATE").size(), 1);
    };
    auto plate = MakePlate(2);
    ASSERT_EQ(plate->UserName, QStringLiteral("Anna"));

    const std::function<void()> holds[] = {hold, holdStored};
    for (const auto& holding : holds) {
        holding();
        ui.Stop = false;
        ui.OpenWhileWaiting = 0;
        // Presses Stop at the first sign of waiting, so the stopped cases do not depend on any
        // length of time.
        ui.OnWait = [&] { ui.Stop = true; };
        const TResult<int> stopped = saver.SavePlate(*plate, false);
        ASSERT_FALSE(stopped);
        EXPECT_EQ(stopped.Error(), QStringLiteral("The plate was not saved\n") + TMysqlCustom::kStoppedText);
        EXPECT_GT(ui.OpenWhileWaiting, 0); // the progress window was up while it waited
        EXPECT_EQ(ui.Open, 0);
        // Lets go of the lock before the next way of holding is tried, which starts a transaction
        // on the same connection.
        ASSERT_TRUE(blocker->Rollback());
        EXPECT_EQ(Rows("plate"), 0);
        EXPECT_EQ(Rows("colony"), 0);
    }
    // Removes the name left by holdStored; the plain INSERT in hold() needs it to be absent.
    ASSERT_TRUE(blocker->MysqlQuery("DELETE FROM user WHERE name='Anna'"));

    ui.Stop = false;
    ui.Waits = 0;
    hold();
    QElapsedTimer clock;
    clock.start();
    ui.OnWait = [&] {
        // Commits after 2.5 seconds, well past the read timeout of 1 second, so the save has to
        // outlast at least one timeout. The transaction count keeps later waits from committing
        // again.
        if (blocker->TransactionCount() > 0 && clock.elapsed() > 2500) {
            ASSERT_TRUE(blocker->Commit());
        }
    };
    const TResult<int> saved = saver.SavePlate(*plate, false);
    ui.OnWait = nullptr;
    EXPECT_TRUE(saved) << saved.Error().toStdString();
    EXPECT_GT(ui.Waits, 0);
    EXPECT_EQ(Rows("plate"), 1);
    EXPECT_EQ(Rows("colony"), 2);
}

// Another client holds the whole plate table (LOCK TABLES): the save waits
// from its first statement on, saying for what, past the read timeout;
// stopped it stores nothing, and else it stores the plate once when the
// table is free.
TEST_F(PlateStorage, ASaveWaitsForATableAnotherClientLockedFromItsFirstStatementOn)
{
    TMysqlSabrevo saver;
    ASSERT_NO_FATAL_FAILURE(OpenQuick(saver));
    auto blocker = NewConnection();
    auto plate = MakePlate(2);
    const QString held = QStringLiteral("Another client holds the data: Waiting for table metadata lock");

    for (const bool stop : {true, false}) {
        SCOPED_TRACE(stop ? "stopped" : "waited for");
        ASSERT_TRUE(blocker->MysqlQuery("LOCK TABLES plate WRITE"));
        ui.WaitTexts.clear();
        ui.Stop = false;
        // The action waits for 2500 ms of waiting, against a read timeout of 1 second. A save that
        // took the timeout for a lost connection would fail, or store the plate twice, before the
        // table is freed.
        ui.OnceWaited(2500, held, [&] {
            if (stop)
                ui.Stop = true;
            else
                EXPECT_TRUE(blocker->MysqlQuery("UNLOCK TABLES"));
        });
        const TResult<int> saved = saver.SavePlate(*plate, false);
        ui.OnWait = nullptr;
        ui.Stop = false;
        // In the stopped case this is what frees the table, and it has to come before
        // Rows("plate"), whose read on Admin would otherwise wait for the lock. In the other case
        // nothing is locked any more and the statement does nothing.
        ASSERT_TRUE(blocker->MysqlQuery("UNLOCK TABLES"));
        EXPECT_TRUE(ui.WaitTexts.contains(held)) << ui.WaitTexts.join(QLatin1Char('|')).toStdString();
        EXPECT_EQ(ui.Open, 0);
        if (stop) {
            ASSERT_FALSE(saved);
            EXPECT_EQ(saved.Error(), QStringLiteral("The plate was not saved\n") + TMysqlCustom::kStoppedText);
            EXPECT_EQ(Rows("plate"), 0);
        } else {
            EXPECT_TRUE(saved) << saved.Error().toStdString();
            EXPECT_EQ(Rows("plate"), 1);
            EXPECT_EQ(Rows("colony"), 2);
        }
    }
}

TEST_F(PlateStorage, LoadOfAMissingPlateSaysSo)
{
    TPlate p;
    const TStatus loaded = c->LoadPlate(999, p, true);
    EXPECT_FALSE(loaded);
    EXPECT_EQ(loaded.Error(),
              QStringLiteral("Cannot load plate ID = 999. Probably database \"%1\" has old format. Try to update it.")
                  .arg(FromAnsi(Db)));
    EXPECT_TRUE(Prompts().History.empty()); // storage shows nothing itself
}

TEST_F(PlateStorage, CopyPlateTwiceGivesOneCopy)
{
    const QByteArray other = ExtraName("copy");
    auto dst = Sabrevo();
    ASSERT_TRUE(dst->CreateDB(other));
    auto plate = MakePlate(3);
    const int id = c->SavePlate(*plate, false).ValueOr(0);
    ASSERT_GT(id, 0);
    bool abort = false;
    const int first = c->CopyPlate(*dst, id, abort);
    EXPECT_GT(first, 0);
    // The copy has the same hash, so the second call finds the first copy and returns its id
    // instead of adding a plate.
    EXPECT_EQ(c->CopyPlate(*dst, id, abort), first);
    EXPECT_FALSE(abort);
    EXPECT_EQ(First(dst->Select("SELECT count(*) FROM plate")), "1");
    EXPECT_EQ(First(dst->Select("SELECT count(*) FROM colony")), "3");
    EXPECT_EQ(First(dst->Select("SELECT hash FROM plate")), Value("SELECT hash FROM plate"));

    // A plate that cannot be loaded asks whether to go on; No aborts.
    Prompts().Answers = {mbNo};
    // abort is still false from the copies above, so the true below comes from the answer No.
    EXPECT_EQ(c->CopyPlate(*dst, 999, abort), 0);
    EXPECT_TRUE(abort);
    EXPECT_EQ(Prompts().History.back().text, QStringLiteral("Continue"));
}

TEST_F(PlateStorage, RehashRestoresHashesAndCountsFailures)
{
    auto a = MakePlate(2, QStringLiteral("A"));
    auto b = MakePlate(2, QStringLiteral("B"));
    const int ia = c->SavePlate(*a, false).ValueOr(0), ib = c->SavePlate(*b, false).ValueOr(0);
    ASSERT_GT(ia, 0);
    ASSERT_GT(ib, 0);
    // The id in the text gives each plate a different false hash, as two plates cannot have the
    // same one.
    ASSERT_TRUE(Admin->MysqlQuery("UPDATE plate SET hash=concat('x',id)"));
    EXPECT_EQ(c->Rehash(), 0);
    EXPECT_EQ(Prompts().History.back().text, QStringLiteral("Done"));
    EXPECT_EQ(Value("SELECT hash FROM plate WHERE id=" + QByteArray::number(ia)), ToAnsi(a->Hash()));

    // Plate B made identical to A cannot take A's hash.
    ASSERT_TRUE(Admin->MysqlQuery("UPDATE plate SET barcode='A' WHERE id=" + QByteArray::number(ib)));
    // Plate A keeps its hash, and B now works out to the same value, which is already taken, so
    // one of the two counts as failed.
    EXPECT_EQ(c->Rehash(), 1);
    EXPECT_TRUE(Prompts().History.back().text.contains(QStringLiteral("1 of 2")));
}

TEST_F(PlateStorage, ColonyThumbFromThumbnailElseFromImage)
{
    auto plate = MakePlate(2);
    ASSERT_GT(c->SavePlate(*plate, false).ValueOr(0), 0);
    const int id = (*plate)[1]->DBId;
    QString name;
    auto thumb = c->GetColonyThumb(id, name);
    ASSERT_NE(thumb, nullptr);
    EXPECT_EQ(thumb->Width(), 128);
    EXPECT_EQ(name, QStringLiteral("y0000001"));
    // Without a thumbnail the picture is made from the stored image. The height of 128 shows that
    // the 64 x 64 image is scaled up to thumbnail size.
    ASSERT_TRUE(Admin->MysqlQuery("UPDATE colony SET thumb=NULL"));
    name.clear();
    thumb = c->GetColonyThumb(id, name);
    ASSERT_NE(thumb, nullptr);
    EXPECT_EQ(thumb->Height(), 128);
    EXPECT_EQ(name, QStringLiteral("y0000001"));
    ASSERT_TRUE(Admin->MysqlQuery("UPDATE colony SET image=NULL"));
    // With neither picture, with an unknown id or without a connection the result is null, so
    // callers have to test it before use.
    EXPECT_EQ(c->GetColonyThumb(id, name), nullptr);
    EXPECT_EQ(c->GetColonyThumb(12345, name), nullptr);
    TMysqlSabrevo unconnected;
    EXPECT_EQ(unconnected.GetColonyThumb(id, name), nullptr);
}

TEST_F(PlateStorage, ProjectDataOfTheNewestPlateByBarcodeElseByName)
{
    auto older = MakePlate(0, QStringLiteral("P1"));
    older->Image = QImage();
    older->Lab = QStringLiteral("Old lab");
    auto newer = MakePlate(0, QStringLiteral("P1"));
    newer->Image = QImage();
    newer->DateTime = At("2024-05-01 00:00:00");
    newer->Lab = QStringLiteral("New lab");
    newer->PlateName = QStringLiteral("Dish two"); // else it would replace the older, planned row
    ASSERT_GT(c->SavePlate(*older, false).ValueOr(0), 0);
    ASSERT_GT(c->SavePlate(*newer, false).ValueOr(0), 0);

    TPlate p;
    EXPECT_TRUE(c->LoadProjectData(QStringLiteral("P1"), QString(), p));
    EXPECT_EQ(p.Lab, QStringLiteral("New lab"));
    // Temperature is rounded to tenths here as in LoadPlate, but CSR comes back as the stored 7,
    // where LoadPlate clears the lowest bit and gives 6.
    EXPECT_FLOAT_EQ(p.Temperature, 37.2f);
    EXPECT_EQ(p.CSR, 7);
    EXPECT_EQ(DateTimeToStampDigits(p.PlatingDateTime), QStringLiteral("20240304080000"));

    TPlate byName;
    // No plate has this barcode, so the name decides. Only the older plate is called Dish 'one',
    // which is why its lab comes back although a newer plate shares its barcode.
    EXPECT_TRUE(c->LoadProjectData(QStringLiteral("nothing"), QStringLiteral("Dish 'one'"), byName));
    EXPECT_EQ(byName.Barcode, QStringLiteral("P1"));
    EXPECT_EQ(byName.Lab, QStringLiteral("Old lab"));

    TPlate none;
    TLogCapture log;
    EXPECT_FALSE(c->LoadProjectData(QStringLiteral("x\"y"), QStringLiteral("z"), none));
    EXPECT_TRUE(log.Contains(QStringLiteral("Cannot load plate data : barcode = x\"y Name: z")));
    // The barcode that was asked for is in the plate even when nothing was found.
    EXPECT_EQ(none.Barcode, QStringLiteral("x\"y"));
}

TEST_F(PlateStorage, QuotesAndBackslashesInABarcodeTouchOnlyItsOwnPlateUnderAnySqlMode)
{
    // Read as SQL inside double quotes, this barcode would match every plate.
    const QString odd = QStringLiteral("zz\" or id>0 or \"'\\");
    const QByteArray base = First(c->Select("SELECT @@SESSION.sql_mode"));
    // These modes change what a backslash and a double quote mean in SQL text. Quoting that is
    // right under one of them can end the text too early under another.
    for (const char* mode : {"", "NO_BACKSLASH_ESCAPES", "ANSI_QUOTES", "NO_BACKSLASH_ESCAPES,ANSI_QUOTES"}) {
        SCOPED_TRACE(mode);
        ASSERT_TRUE(Admin->MysqlQuery("DELETE FROM plate"));
        ASSERT_TRUE(c->MysqlQuery("SET SESSION sql_mode=" +
                                  c->Quote(base.isEmpty() ? QByteArray(mode) : base + ',' + mode)));
        // Another user's planned plate, then this user's planned plate.
        auto theirs = MakePlate(0, QStringLiteral("P1"));
        theirs->Image = QImage();
        theirs->UserName = QStringLiteral("Bob");
        // This plate differs in barcode and user, so nothing done for the odd barcode may touch
        // it. It would be the victim if the barcode were read as a condition.
        const int theirId = c->SavePlate(*theirs, false).ValueOr(0);
        ASSERT_GT(theirId, 0);
        auto planned = MakePlate(0, odd);
        planned->Image = QImage();
        const int plannedId = c->SavePlate(*planned, false).ValueOr(0);
        ASSERT_GT(plannedId, 0);
        EXPECT_EQ(Value("SELECT barcode FROM plate WHERE id=" + QByteArray::number(plannedId)), ToAnsi(odd));

        // Photographed: its own planned row goes, the other stays.
        auto photographed = MakePlate(2, odd);
        photographed->DateTime = At("2024-03-06 09:00:00");
        const int id = c->SavePlate(*photographed, false).ValueOr(0);
        ASSERT_GT(id, 0);
        // Two ids are left: the other user's, unchanged, and the new one. The planned row of the
        // odd barcode was found by exact match and removed.
        EXPECT_EQ(Value("SELECT group_concat(id ORDER BY id) FROM plate"),
                  QByteArray::number(theirId) + ',' + QByteArray::number(id));

        auto back = Load(id, false);
        EXPECT_EQ(back->Barcode, odd);
        TPlate project;
        EXPECT_TRUE(c->LoadProjectData(odd, QString(), project));
        // A lookup that let the barcode's condition through could return the other user's plate;
        // the name Anna shows that it found the right one.
        EXPECT_EQ(project.UserName, QStringLiteral("Anna"));
        TPlate byName;
        EXPECT_TRUE(c->LoadProjectData(QString(), QStringLiteral("Dish 'one'"), byName));
    }
    ASSERT_TRUE(c->MysqlQuery("SET SESSION sql_mode=" + c->Quote(base)));
}

TEST_F(PlateStorage, ColonyDisplayName)
{
    auto plate = MakePlate(2);
    ASSERT_GT(c->SavePlate(*plate, false).ValueOr(0), 0);
    const int colony = (*plate)[1]->DBId;
    // Joins the plate's name and the colony's stored name, which is the one cut to 8 characters.
    EXPECT_EQ(c->ColonyDisplayName(colony), QStringLiteral("Dish 'one' y0000001"));
    EXPECT_EQ(c->ColonyDisplayName(0), QString());
    EXPECT_EQ(c->ColonyDisplayName(987654), QString());
    const TRows ids = c->PlateColonyIds(plate->DBId);
    ASSERT_EQ(ids.size(), 2);
    // The ids come in the order of the colony numbers, so index 1 is the second colony.
    EXPECT_EQ(ids[1][0].toInt(), colony);
    TMysqlSabrevo unconnected;
    EXPECT_EQ(unconnected.ColonyDisplayName(colony), QString());
}

TEST_F(PlateStorage, TheBusyGuardAnnouncesItsRelease)
{
    int released = 0;
    QObject::connect(c.get(), &TMysqlSabrevo::Released, [&released] { ++released; });
    {
        // Guards may nest, as when one storage call uses another. The connection stays busy until
        // the outermost guard goes, and Released is emitted once, at that moment.
        TMysqlSabrevo::TBusyGuard outer(*c);
        {
            TMysqlSabrevo::TBusyGuard inner(*c);
            EXPECT_TRUE(c->Busy());
        }
        EXPECT_EQ(released, 0); // only the last guard releases
        EXPECT_TRUE(c->Busy());
    }
    EXPECT_FALSE(c->Busy());
    EXPECT_EQ(released, 1);
}

// ---------------------------------------------------------------- stored bytes

// A grey image of noise, which PNG cannot shrink.
std::unique_ptr<TSampleBitmap> NoiseBitmap(int side, unsigned seed)
{
    QImage img(side, side, QImage::Format_Grayscale8);
    // A fixed seed gives the same noise in every run, and a seed per colony makes each picture
    // different, so rows that were mixed up are noticed.
    std::mt19937 gen(seed);
    for (int y = 0; y < side; ++y) {
        uchar* line = img.scanLine(y);
        for (int x = 0; x < side; ++x)
            line[x] = static_cast<uchar>(gen());
    }
    return std::make_unique<TSampleBitmap>(img);
}

QByteArray PngOf(const QImage& img)
{
    // Encodes one image alone on the calling thread. This is the reference for the stored bytes,
    // which were encoded on worker threads.
    QByteArray png;
    QBuffer buf(&png);
    buf.open(QIODevice::WriteOnly);
    EXPECT_TRUE(img.save(&buf, "PNG"));
    return png;
}

QByteArray FloatBytes(const std::vector<float>& values)
{
    QByteArray out;
    // Appends the memory of each float as it is, 4 bytes a value, so a fingerprint of 4 values is
    // expected as 16 bytes.
    for (float v : values)
        out.append(reinterpret_cast<const char*>(&v), sizeof v); // little-endian here
    return out;
}

// The images are encoded on worker threads and the rows go out several to a
// statement: what is stored must be byte for byte what encoding each image
// alone gives, row by row, whichever way the session escapes.
TEST_F(PlateStorage, StoredRowsHoldTheBytesOfEncodingEachImageAlone)
{
    const QByteArray base = First(c->Select("SELECT @@SESSION.sql_mode"));
    for (const char* mode : {"", "NO_BACKSLASH_ESCAPES"}) {
        SCOPED_TRACE(mode);
        ASSERT_TRUE(Admin->MysqlQuery("DELETE FROM plate"));
        ASSERT_TRUE(c->MysqlQuery("SET SESSION sql_mode=" +
                                  c->Quote(base.isEmpty() ? QByteArray(mode) : base + ',' + mode)));
        // Colonies for more than two statements; colony 5 has no image (not
        // stored) and colony 2 no fingerprint.
        constexpr int kCount = 36;
        auto plate = MakePlate(kCount);
        for (int i = 0; i < kCount; ++i)
            (*plate)[i]->SetImage(i == 5 ? nullptr : NoiseBitmap(512, static_cast<unsigned>(i)));
        const int id = c->SavePlate(*plate, false).ValueOr(0);
        ASSERT_GT(id, 0);

        // 36 colonies less the one without an image.
        EXPECT_EQ(Value("SELECT colonycount FROM plate"), "35");
        EXPECT_EQ(Value("SELECT thumb FROM plate"), JpegThumbnail(plate->Image, 128));
        EXPECT_EQ(Value("SELECT image FROM plate"), PngOf(plate->Image));
        // Makes sure that the data really is too much for two statements: 35 images of 512 x 512
        // grey bytes are 9175040 bytes before encoding, more than the 8388608 asked for here, and
        // noise does not get smaller.
        EXPECT_GT(Value("SELECT sum(length(image)) FROM colony").toLongLong(), 8 * 1024 * 1024);
        const TRows colonies = Admin->Select(
            "SELECT number,id,name,checked,plateid,x,y,diameter,roundness,exposure,chain,color,imageformat,thumb,image,"
            "hdrminexposure,hdrmaxexposure,hdrdecades,zoom,mygoodness,algorithm,features,features IS NULL FROM colony "
            "JOIN appendix ON colonyid=colony.id ORDER BY number");
        // The inner join drops a colony without an appendix row, so this count also shows that
        // each stored colony has one.
        ASSERT_EQ(colonies.size(), kCount - 1);
        EXPECT_EQ((*plate)[5]->DBId, 0);
        for (const TRow& row : colonies) {
            const int i = row[0].toInt();
            SCOPED_TRACE(i);
            ASSERT_NE(i, 5);
            const TSample* s = (*plate)[i];
            const QImage bitmap = s->Image()->Bitmap();
            // With several rows to a statement the ids have to be matched to their colonies
            // afterwards. This checks that each colony in memory got the id of its own row.
            EXPECT_EQ(row[1].toInt(), s->DBId);
            EXPECT_EQ(row[2], ToAnsi(s->sName.right(8)));
            EXPECT_EQ(row[3], s->Checked ? "1" : "0");
            EXPECT_EQ(row[4].toInt(), id);
            // Numbers go out with 15 significant digits.
            EXPECT_DOUBLE_EQ(row[5].toDouble(), s->xydr.X);
            EXPECT_DOUBLE_EQ(row[6].toDouble(), s->xydr.Y);
            EXPECT_DOUBLE_EQ(row[7].toDouble(), s->xydr.D);
            EXPECT_DOUBLE_EQ(row[8].toDouble(), s->xydr.R);
            EXPECT_DOUBLE_EQ(row[9].toDouble(), s->Exposure);
            EXPECT_EQ(row[10].toInt(), s->Chain);
            EXPECT_EQ(row[11].toUInt(), s->Color);
            EXPECT_EQ(row[12], "PNG");
            EXPECT_EQ(row[13], JpegThumbnail(bitmap, 128));
            EXPECT_EQ(row[14], PngOf(bitmap));
            EXPECT_EQ(row[15], "0"); // the noise images carry no exposure range
            EXPECT_EQ(row[18], "2");
            EXPECT_FLOAT_EQ(row[19].toFloat(), 0.5f);
            EXPECT_EQ(row[20], "1");
            EXPECT_EQ(row[21], FloatBytes(s->Fingerprint));
            // An empty fingerprint and a NULL both read as no bytes in the column before, so
            // whether colony 2 holds a real NULL is asked separately.
            EXPECT_EQ(row[22], i == 2 ? "1" : "0");
        }
    }
    ASSERT_TRUE(c->MysqlQuery("SET SESSION sql_mode=" + c->Quote(base)));
}

// Numbers go out as the 15-digit text they always had: each stored value is
// exactly what the server makes of that text in its column's type.
TEST_F(PlateStorage, StoredNumbersAreThoseOfTheirFifteenDigitText)
{
    auto plate = MakePlate(3);
    // Values with endless decimals are cut by the 15 digits: 1/3 goes out as 0.333333333333333,
    // which is not the same double.
    plate->DPM = 1.0 / 3;
    plate->AgarCompensation = std::sqrt(2.0);
    plate->Exposure = 1e-7 / 3;
    for (int i = 0; i < plate->Count(); ++i) {
        TSample* s = (*plate)[i];
        s->xydr.X = 1.0 / 3 + i;
        s->xydr.Y = -std::sqrt(2.0) * (i + 1);
        s->xydr.D = std::exp(1.0) * (i + 1);
        // The sum is slightly above 0.3 as a double, but its 15-digit text is 0.3, and that is
        // what must be stored.
        s->xydr.R = 0.1 + 0.2;
        s->Exposure = 1e-6 / 7;
        s->mygoodness = 1.0f / 3;
        s->Sethdrminexposure(1.0 / 7);
        s->Sethdrmaxexposure(2.0 / 3 + i);
        s->Setdecades(std::log(10.0));
    }
    ASSERT_GT(c->SavePlate(*plate, false).ValueOr(0), 0);

    // Builds a function for one SQL type, which in turn gives the condition " AND column=CAST(text
    // AS type)". The server does the conversion and the comparison, so no rounding on the client's
    // side can hide a difference.
    auto as = [](const char* type) {
        return [type](const char* column, double v) {
            const QByteArray text = GeneralFloatText(v, TFormatSettings::Invariant()).toLatin1();
            return QByteArray(" AND ") + column + "=CAST(" + text + " AS " + type + ")";
        };
    };
    const auto d = as("DOUBLE"), f = as("FLOAT");
    // "WHERE 1" is there so that each condition can start with AND. The count is 1 only when all
    // the columns match exactly, and 0 when a single one is off.
    EXPECT_EQ(Value("SELECT count(*) FROM plate WHERE 1" + d("dpm", plate->DPM) +
                    d("agarcompensation", plate->AgarCompensation) + d("exposure", plate->Exposure)),
              "1");
    for (int i = 0; i < plate->Count(); ++i) {
        SCOPED_TRACE(i);
        const TSample* s = (*plate)[i];
        const THDRInfo& hdr = s->Image()->hdr;
        EXPECT_EQ(Value("SELECT count(*) FROM colony JOIN appendix ON colonyid=colony.id WHERE number=" +
                        QByteArray::number(i) + d("x", s->xydr.X) + d("y", s->xydr.Y) + d("diameter", s->xydr.D) +
                        d("roundness", s->xydr.R) + d("exposure", s->Exposure) +
                        f("hdrminexposure", hdr.MinExposure) + f("hdrmaxexposure", hdr.MaxExposure) +
                        f("hdrdecades", hdr.Decades) + f("mygoodness", static_cast<double>(s->mygoodness))),
                  "1");
    }
}

TEST_F(PlateStorage, ColonyLargerThanTheServerAcceptsRollsBack)
{
    qint64 maxPacket = DbServer().MaxPacket;
    if (maxPacket <= 0)
        maxPacket = Value("SELECT @@max_allowed_packet").toLongLong();
    ASSERT_GT(maxPacket, 0);
    // Colony images are at most 512 x 512; what can outgrow the packet is a
    // fingerprint. The colony before it fits a statement.
    auto plate = MakePlate(3);
    (*plate)[1]->Fingerprint.assign(static_cast<size_t>(maxPacket / 4 + 1000), 0.5f);
    // The fingerprint has maxPacket / 4 + 1000 floats of 4 bytes, about 4000 bytes over the limit:
    // for 16777216 that is 4195304 floats or 16781216 bytes. The log has to name the limit as the
    // reason.
    TLogCapture log;
    EXPECT_EQ(c->SavePlate(*plate, false).ValueOr(0), 0);
    EXPECT_TRUE(log.Contains(QStringLiteral("max_allowed_packet")));
    EXPECT_EQ(Rows("plate"), 0);
    EXPECT_EQ(Rows("colony"), 0);
    EXPECT_EQ(Rows("appendix"), 0);
    EXPECT_EQ(Rows("media"), 1);
    EXPECT_EQ(plate->DBId, 0);
    // Colony 0 is small enough to be written before the failure, yet it must not keep an id from
    // the transaction that was undone.
    EXPECT_EQ((*plate)[0]->DBId, 0);
    auto good = MakePlate(1);
    EXPECT_GT(c->SavePlate(*good, false).ValueOr(0), 0);
}

// Colonies are read several to a statement; each keeps its place in the
// plate's list, also when rows go while the plate is read.
TEST_F(PlateStorage, LoadingKeepsEachColonysPlaceAcrossStatements)
{
    constexpr int kCount = 70;
    auto plate = MakePlate(kCount);
    const int id = c->SavePlate(*plate, false).ValueOr(0);
    ASSERT_GT(id, 0);

    // The load pumps once before it reads the colony ids and once per
    // colony: colonies 3 and 40 go after the ids are read.
    int pumps = 0;
    QTimer timer;
    timer.setInterval(0);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        // The second pump comes after the ids were read, so the load still expects colonies 3 and
        // 40 when their rows are already gone.
        if (++pumps == 2) {
            ASSERT_TRUE(Admin->MysqlQuery("DELETE FROM colony WHERE number IN (3,40)"));
        }
    });
    timer.start();
    auto back = Load(id);
    timer.stop();
    ASSERT_GE(pumps, 2);
    // Missing rows are left out without failing the load, which gives 68 of 70 colonies and no
    // empty places in between.
    ASSERT_EQ(back->Count(), kCount - 2);
    int k = 0;
    for (int i = 0; i < kCount; ++i) {
        if (i == 3 || i == 40)
            continue;
        SCOPED_TRACE(i);
        // k counts places in the loaded list and i the original numbers. After the first gap they
        // differ by one, so number 4 is at place 3, and after number 40 by two.
        const TSample* b = (*back)[k++];
        const TSample* a = (*plate)[i];
        // ind still gives the original number, not the place in the shortened list.
        EXPECT_EQ(b->xydr.ind, i);
        EXPECT_EQ(b->DBId, a->DBId);
        EXPECT_EQ(b->sName, a->sName.right(8));
        EXPECT_EQ(b->xydr.X, a->xydr.X);
        ASSERT_NE(b->Image(), nullptr);
        EXPECT_EQ(b->Image()->MemCopy(), a->Image()->MemCopy());
        EXPECT_EQ(b->Fingerprint, i == 2 ? b->Image()->IntensityDistributionNorm1() : a->Fingerprint);
    }
}

} // namespace
