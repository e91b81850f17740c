// Blob statements of plate saving and loading, once through TMysqlCustom and
// once through bare client-library calls on a connection of the same
// settings; prints the time ratio TMysqlCustom / bare per blob size.
//
// Needs a server started with scripts/db-server.sh:
//   scripts/db-server.sh start /tmp/benchdb
//   SABREVO_DB_ENV=/tmp/benchdb/db.env build/bench/bench_database
//   scripts/db-server.sh stop /tmp/benchdb
#include "database/MysqlClient.h"
#include "database/MysqlCustom.h"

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

TBenchServer Server;
QByteArray Db;

QByteArray Blob(qint64 size)
{
    std::mt19937 gen(7);
    QByteArray b(size, Qt::Uninitialized);
    for (char& c : b)
        c = static_cast<char>(gen() & 0xFF);
    return b;
}

void BM_TMysqlCustom(benchmark::State& state)
{
    const QByteArray data = Blob(state.range(0));
    TMysqlCustom c;
    if (!c.Connect(QString(), Server.Host, Server.User, Server.Password, Server.Port)) {
        state.SkipWithError("cannot connect");
        return;
    }
    c.SetDBName(Db);
    c.MysqlQuery("TRUNCATE blobs");
    for (auto _ : state) {
        if (!c.MysqlQuery("INSERT INTO blobs SET data='" + c.MakeBlob(data) + "'")) {
            state.SkipWithError("insert failed");
            break;
        }
        const TRows rows = c.Select("SELECT data FROM blobs WHERE id=" + QByteArray::number(c.LastInsertId()));
        if (rows.isEmpty() || rows[0][0].size() != data.size()) {
            state.SkipWithError("select failed");
            break;
        }
        benchmark::DoNotOptimize(rows[0][0].constData());
    }
    state.SetBytesProcessed(state.iterations() * data.size() * 2);
}

void BM_Bare(benchmark::State& state)
{
    const QByteArray data = Blob(state.range(0));
    const TMysqlApi& api = MysqlApi();
    MYSQL* m = api.init(nullptr);
    api.options(m, MYSQL_SET_CHARSET_NAME, "latin1");
    const QByteArray host = Server.Host.toLatin1(), user = Server.User.toLatin1(), pw = Server.Password.toLatin1();
    if (!api.real_connect(m, host.constData(), user.constData(), pw.constData(), Db.constData(),
                          static_cast<unsigned>(Server.Port), nullptr, 0)) {
        state.SkipWithError("cannot connect");
        api.close(m);
        return;
    }
    std::string truncate = "TRUNCATE blobs";
    api.real_query(m, truncate.data(), truncate.size());
    std::string escaped(data.size() * 2 + 1, '\0');
    std::string statement;
    std::string copy;
    for (auto _ : state) {
        const unsigned long n = api.real_escape_string(m, escaped.data(), data.constData(), data.size());
        statement.assign("INSERT INTO blobs SET data='");
        statement.append(escaped.data(), n);
        statement.append("'");
        if (api.real_query(m, statement.data(), statement.size()) != 0) {
            state.SkipWithError("insert failed");
            break;
        }
        const std::string select = "SELECT data FROM blobs WHERE id=" + std::to_string(api.insert_id(m));
        if (api.real_query(m, select.data(), select.size()) != 0) {
            state.SkipWithError("select failed");
            break;
        }
        MYSQL_RES* r = api.store_result(m);
        MYSQL_ROW row = r ? api.fetch_row(r) : nullptr;
        if (!row) {
            state.SkipWithError("no row");
            if (r)
                api.free_result(r);
            break;
        }
        copy.assign(row[0], api.fetch_lengths(r)[0]);
        api.free_result(r);
        benchmark::DoNotOptimize(copy.data());
    }
    state.SetBytesProcessed(state.iterations() * data.size() * 2);
    api.close(m);
}

BENCHMARK(BM_TMysqlCustom)->Arg(16 * 1024)->Arg(256 * 1024)->Arg(2 * 1024 * 1024)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Bare)->Arg(16 * 1024)->Arg(256 * 1024)->Arg(2 * 1024 * 1024)->Unit(benchmark::kMicrosecond);


} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (!ReadBenchServer(Server)) {
        std::fprintf(stderr, "no server: start one with scripts/db-server.sh and set SABREVO_DB_ENV\n");
        return 1;
    }
    if (!LoadMysqlLibrary())
        return 1;
    Db = "sbt_bench_" + QByteArray::number(getpid());
    TMysqlCustom admin;
    if (!admin.Connect(QString(), Server.Host, Server.User, Server.Password, Server.Port) ||
        !admin.MysqlQuery("CREATE DATABASE " + Db))
        return 1;
    admin.SetDBName(Db);
    admin.MysqlQuery("CREATE TABLE blobs (id INT AUTO_INCREMENT PRIMARY KEY, data LONGBLOB)");

    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    admin.MysqlQuery("DROP DATABASE " + Db);

    for (const auto& [name, t] : reporter.times) {
        if (name.rfind("BM_TMysqlCustom/", 0) != 0)
            continue;
        const std::string size = name.substr(16);
        const auto peer = reporter.times.find("BM_Bare/" + size);
        if (peer != reporter.times.end() && peer->second > 0)
            std::printf("blob insert+select %s bytes: TMysqlCustom / bare = %.2f\n", size.c_str(), t / peer->second);
    }
    return 0;
}
