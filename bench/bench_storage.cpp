// Saving and loading a plate of 500 colonies (512 x 512 images) through
// TMysqlSabrevo, against a fair raw peer: the same images encoded to the same
// bytes on the worker pool (JPEG thumbnails and PNGs when saving, PNG decoding
// when loading), and the same rows sent and read with bare client-library
// calls, as many rows to a statement as the server's max_allowed_packet
// allows. Prints the time ratios TMysqlSabrevo / raw; the raw save also
// shows its encoding and its client calls apart (encode_s, calls_s).
//
// Needs a server started with scripts/db-server.sh:
//   scripts/db-server.sh start /tmp/benchdb
//   SABREVO_DB_ENV=/tmp/benchdb/db.env build/bench/bench_storage
//   scripts/db-server.sh stop /tmp/benchdb
#include "database/MysqlClient.h"
#include "platedata/MysqlSabrevo.h"
#include "platedata/ServiceDatabase.h"
#include "platedata/ZentaroClasses.h"
#include "runtime/BitmapUtils.h"
#include "runtime/NumberText.h"
#include "runtime/UMultiThread.h"

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QFile>
#include <QProcessEnvironment>

#include "BenchSupport.h"
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int kColonies = 500;

TBenchServer Server;
QByteArray Db;
std::unique_ptr<TPlate> BenchPlate;
int StoredId = 0;

// A colony-like image: a bright disc with some noise on a dark ground.
std::unique_ptr<TSampleBitmap> ColonyImage(std::mt19937& gen)
{
    QImage img(512, 512, QImage::Format_Grayscale8);
    std::uniform_int_distribution<int> noise(0, 15);
    for (int y = 0; y < 512; ++y) {
        uchar* line = img.scanLine(y);
        for (int x = 0; x < 512; ++x) {
            const int dx = x - 256, dy = y - 256;
            const int base = dx * dx + dy * dy < 150 * 150 ? 180 : 40;
            line[x] = static_cast<uchar>(base + noise(gen));
        }
    }
    return std::make_unique<TSampleBitmap>(img);
}

std::unique_ptr<TPlate> MakePlate()
{
    std::mt19937 gen(11);
    auto p = std::make_unique<TPlate>();
    p->Barcode = QStringLiteral("BENCH");
    p->PlateName = QStringLiteral("Bench plate");
    p->UserName = QStringLiteral("bench");
    p->Experiment = QStringLiteral("bench");
    p->DPM = 20;
    p->Parameters.MaxDiameter = 20;
    QImage photo(1024, 768, QImage::Format_RGB888);
    photo.fill(QColor(90, 120, 60));
    p->Image = photo;
    for (int i = 0; i < kColonies; ++i) {
        auto s = std::make_unique<TSample>();
        s->sName = QStringLiteral("N%1").arg(i + 1, 3, 10, QLatin1Char('0'));
        s->Checked = true;
        s->xydr.X = i * 0.1;
        s->xydr.Y = -i * 0.05;
        s->xydr.D = 2.5;
        s->xydr.R = 0.9;
        s->Fingerprint.assign(64, 0.5f);
        s->SetImage(ColonyImage(gen));
        p->Add(std::move(s));
    }
    return p;
}

QByteArray Png(const QImage& img)
{
    QByteArray b;
    QBuffer buf(&b);
    buf.open(QIODevice::WriteOnly);
    img.save(&buf, "PNG");
    return b;
}

QByteArray Num(double x) { return GeneralFloatText(x, TFormatSettings::Invariant()).toLatin1(); }

// Bare connection of the same settings as TMysqlCustom's.
MYSQL* BareConnect()
{
    const TMysqlApi& api = MysqlApi();
    MYSQL* m = api.init(nullptr);
    api.options(m, MYSQL_SET_CHARSET_NAME, "latin1");
    const QByteArray host = Server.Host.toLatin1(), user = Server.User.toLatin1(), pw = Server.Password.toLatin1();
    if (!api.real_connect(m, host.constData(), user.constData(), pw.constData(), Db.constData(),
                          static_cast<unsigned>(Server.Port), nullptr, 0)) {
        api.close(m);
        return nullptr;
    }
    return m;
}

QByteArray Escape(MYSQL* m, const QByteArray& b)
{
    QByteArray out(b.size() * 2 + 1, Qt::Uninitialized);
    out.truncate(static_cast<qsizetype>(MysqlApi().real_escape_string(m, out.data(), b.constData(), b.size())));
    return out;
}

bool Send(MYSQL* m, const QByteArray& q)
{
    const TMysqlApi& api = MysqlApi();
    if (api.real_query(m, q.constData(), q.size()) != 0)
        return false;
    if (MYSQL_RES* r = api.store_result(m))
        api.free_result(r);
    return true;
}

TRows Fetch(MYSQL* m, const QByteArray& q)
{
    const TMysqlApi& api = MysqlApi();
    TRows rows;
    if (api.real_query(m, q.constData(), q.size()) != 0)
        return rows;
    MYSQL_RES* r = api.store_result(m);
    if (!r)
        return rows;
    const unsigned n = api.num_fields(r);
    while (MYSQL_ROW row = api.fetch_row(r)) {
        const unsigned long* len = api.fetch_lengths(r);
        TRow out;
        for (unsigned i = 0; i < n; ++i)
            out.append(row[i] ? QByteArray(row[i], static_cast<qsizetype>(len[i])) : QByteArray());
        rows.append(out);
    }
    api.free_result(r);
    return rows;
}

void BM_SavePlate(benchmark::State& state)
{
    TMysqlSabrevo c;
    if (!c.Connect(QStringLiteral("bench"), Server.Host, Server.User, Server.Password, Server.Port)) {
        state.SkipWithError("cannot connect");
        return;
    }
    c.SetDBName(Db);
    for (auto _ : state) {
        state.PauseTiming();
        c.MysqlQuery("DELETE FROM plate");
        state.ResumeTiming();
        if (!c.SavePlate(*BenchPlate, true)) {
            state.SkipWithError("save failed");
            break;
        }
    }
}

// The thumbnail and PNG of every colony image, and of the photograph last,
// encoded on the worker pool.
struct TEncodedImage {
    QByteArray Thumb, Png;
};

std::vector<TEncodedImage> EncodeInParallel(const TPlate& p)
{
    std::vector<TEncodedImage> out(static_cast<size_t>(p.Count()) + 1);
    WorkerPool->RunAndWait(p.Count() + 1, [&](int i) {
        const QImage img = i < p.Count() ? p[i]->Image()->Bitmap() : p.Image;
        out[static_cast<size_t>(i)] = {JpegThumbnail(img, 128), Png(img)};
    });
    return out;
}

// Multi-row INSERTs of rows "(...)", each statement within the packet limit.
bool InsertRows(MYSQL* m, const QByteArray& head, const std::vector<QByteArray>& rows, qint64 limit)
{
    QByteArray q;
    for (const QByteArray& row : rows) {
        if (!q.isEmpty() && q.size() + 1 + row.size() > limit) {
            if (!Send(m, q))
                return false;
            q.clear();
        }
        q += q.isEmpty() ? head : QByteArray(",");
        q += row;
    }
    return q.isEmpty() || Send(m, q);
}

void BM_RawSave(benchmark::State& state)
{
    MYSQL* m = BareConnect();
    if (!m) {
        state.SkipWithError("cannot connect");
        return;
    }
    const TMysqlApi& api = MysqlApi();
    const TPlate& p = *BenchPlate;
    const QByteArray hash = "rawsavehash";
    const qint64 limit = Fetch(m, "SELECT @@max_allowed_packet").value(0).value(0).toLongLong() - 1024;
    // Its two parts, shown beside the total: a save that overlaps them
    // can beat their sum.
    double encodeS = 0, callsS = 0;
    for (auto _ : state) {
        state.PauseTiming();
        Send(m, "DELETE FROM plate");
        state.ResumeTiming();
        QElapsedTimer timer;
        timer.start();
        const std::vector<TEncodedImage> enc = EncodeInParallel(p);
        encodeS += static_cast<double>(timer.restart()) / 1e3;
        bool ok = Send(m, "START TRANSACTION");
        for (const char* t : {"experiment", "media", "source", "catalognumber", "lab", "user"})
            ok = ok && Send(m, QByteArray("INSERT IGNORE INTO ") + t + " SET name='bench'");
        ok = ok && Send(m, "INSERT INTO plate SET barcode='BENCH',name='Bench plate',date_time='20240101000000',"
                           "hash='" + hash + "',dpm=20,thumb='" + Escape(m, enc.back().Thumb) +
                               "',imageformat='PNG',image='" + Escape(m, enc.back().Png) + "'");
        const QByteArray P = QByteArray::number(api.insert_id(m));
        std::vector<QByteArray> rows;
        for (int i = 0; i < p.Count(); ++i) {
            const TSample* s = p[i];
            const TEncodedImage& e = enc[static_cast<size_t>(i)];
            rows.push_back("('" + Escape(m, s->sName.toLatin1()) + "',1," + QByteArray::number(i) + "," + P + "," +
                           Num(s->xydr.X) + "," + Num(s->xydr.Y) + "," + Num(s->xydr.D) + "," + Num(s->xydr.R) +
                           ",0,-1,16777215,'" + Escape(m, e.Thumb) + "','PNG','" + Escape(m, e.Png) + "')");
        }
        ok = ok && InsertRows(m, "INSERT INTO colony (name,checked,number,plateid,x,y,diameter,roundness,exposure,"
                                 "chain,color,thumb,imageformat,image) VALUES ", rows, limit);
        const TRows ids = ok ? Fetch(m, "SELECT id FROM colony WHERE plateid=" + P + " ORDER BY number") : TRows();
        rows.clear();
        for (int i = 0; ok && i < ids.size(); ++i) {
            const std::vector<float>& f = p[i]->Fingerprint;
            const QByteArray features(reinterpret_cast<const char*>(f.data()), static_cast<qsizetype>(f.size() * 4));
            rows.push_back("(" + ids[i].value(0) + ",0,0,0,0,2,1,'" + Escape(m, features) + "')");
        }
        ok = ok && ids.size() == p.Count() &&
             InsertRows(m, "INSERT INTO appendix (colonyid,hdrminexposure,hdrmaxexposure,hdrdecades,zoom,"
                           "mygoodness,algorithm,features) VALUES ", rows, limit);
        ok = ok && Send(m, "COMMIT");
        callsS += static_cast<double>(timer.elapsed()) / 1e3;
        if (!ok) {
            state.SkipWithError(api.error(m));
            break;
        }
    }
    state.counters["encode_s"] = benchmark::Counter(encodeS, benchmark::Counter::kAvgIterations);
    state.counters["calls_s"] = benchmark::Counter(callsS, benchmark::Counter::kAvgIterations);
    api.close(m);
}

void BM_LoadPlate(benchmark::State& state)
{
    TMysqlSabrevo c;
    if (!c.Connect(QStringLiteral("bench"), Server.Host, Server.User, Server.Password, Server.Port)) {
        state.SkipWithError("cannot connect");
        return;
    }
    c.SetDBName(Db);
    // The save benchmarks emptied the table; a later run finds the plate.
    if (c.Select("SELECT id FROM plate WHERE id=" + QByteArray::number(StoredId)).isEmpty())
        StoredId = c.SavePlate(*BenchPlate, true).ValueOr(0);
    for (auto _ : state) {
        TPlate p;
        if (!c.LoadPlate(StoredId, p, true) || p.Count() != kColonies) {
            state.SkipWithError("load failed");
            break;
        }
        benchmark::DoNotOptimize(p[kColonies - 1]->Image());
    }
}

void BM_RawLoad(benchmark::State& state)
{
    MYSQL* m = BareConnect();
    if (!m) {
        state.SkipWithError("cannot connect");
        return;
    }
    const QByteArray id = QByteArray::number(StoredId);
    for (auto _ : state) {
        const TRows plate = Fetch(m, "SELECT plate.hash,plate.id,plate.barcode,plate.name,experiment.name as "
                                     "experiment,dpm,imageformat,image FROM plate LEFT JOIN experiment ON "
                                     "experimentid=experiment.id WHERE plate.id=" + id);
        const TRows rows = Fetch(m, "SELECT colony.id,colony.name,checked,x,y,diameter,roundness,exposure,chain,"
                                    "color,imageformat,image,appendix.hdrminexposure,appendix.hdrmaxexposure,"
                                    "appendix.hdrdecades,appendix.zoom,appendix.mygoodness,appendix.algorithm,"
                                    "appendix.features FROM colony LEFT JOIN appendix ON "
                                    "colony.id=appendix.colonyid WHERE plateid=" + id + " ORDER BY number");
        // The colony images, and the photograph last, decoded on the worker pool.
        const int n = static_cast<int>(rows.size());
        std::vector<QImage> images(static_cast<size_t>(n) + 1);
        WorkerPool->RunAndWait(n + 1, [&](int i) {
            images[static_cast<size_t>(i)].loadFromData(i < n ? rows[i].value(11) : plate.value(0).value(7), "PNG");
        });
        if (n != kColonies || images[kColonies - 1].isNull() || images.back().isNull()) {
            state.SkipWithError("raw load failed");
            break;
        }
        benchmark::DoNotOptimize(images.back().constBits());
    }
    MysqlApi().close(m);
}

BENCHMARK(BM_SavePlate)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(BM_RawSave)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(BM_LoadPlate)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(BM_RawLoad)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);


} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv); // the image plugins
    benchmark::Initialize(&argc, argv);
    if (!ReadBenchServer(Server)) {
        std::fprintf(stderr, "no server: start one with scripts/db-server.sh and set SABREVO_DB_ENV\n");
        return 1;
    }
    if (!LoadMysqlLibrary())
        return 1;
    Db = "sbt_bench_storage_" + QByteArray::number(getpid());
    TMysqlSabrevo admin;
    if (!admin.Connect(QString(), Server.Host, Server.User, Server.Password, Server.Port))
        return 1;
    // The routines that database creation calls.
    if (!EnsureServiceRoutines(admin) || !admin.CreateDB(Db))
        return 1;
    InitializeUMultiThread(); // the raw side's encoding and decoding
    BenchPlate = MakePlate();
    StoredId = admin.SavePlate(*BenchPlate, true).ValueOr(0);
    if (StoredId <= 0)
        return 1;

    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    FinalizeUMultiThread();
    admin.MysqlQuery("DROP DATABASE " + Db);

    auto time = [&](const std::string& prefix) {
        for (const auto& [name, t] : reporter.times)
            if (name.rfind(prefix + "/", 0) == 0 || name == prefix)
                return t;
        return 0.0;
    };
    auto ratio = [&](const char* ours, const char* raw, const char* what) {
        const double a = time(ours), b = time(raw);
        if (a > 0 && b > 0)
            std::printf("%s of %d colonies: TMysqlSabrevo %.0f ms, raw %.0f ms, TMysqlSabrevo / raw = %.2f\n", what,
                        kColonies, a * 1e3, b * 1e3, a / b);
    };
    ratio("BM_SavePlate", "BM_RawSave", "save");
    ratio("BM_LoadPlate", "BM_RawLoad", "load");
    return 0;
}
