#pragma once
// Shared pieces of the benchmark programs: a reporter that keeps each run's
// time so ratios to a peer can be printed, and the test server's settings.
#include <QFile>
#include <QProcessEnvironment>
#include <QString>

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

// Seconds per iteration of each benchmark, by name.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> times;
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const auto& r : runs)
            if (!r.error_occurred && r.run_type == Run::RT_Iteration && r.iterations > 0)
                times[r.benchmark_name()] = r.real_accumulated_time / double(r.iterations);
        ConsoleReporter::ReportRuns(runs);
    }
    // Seconds per iteration of a benchmark; 0 when it did not run.
    double Time(const std::string& name) const
    {
        const auto it = times.find(name);
        return it == times.end() ? 0.0 : it->second;
    }
};

// The environment of a peer process held to one core, as ours.
inline QProcessEnvironment OneCorePeerEnvironment()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* var : {"OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS"})
        env.insert(QString::fromLatin1(var), QStringLiteral("1"));
    return env;
}

// Runs the benchmarks the command line selects, reporting to reporter.
inline void RunBenchmarks(int& argc, char** argv, RatioReporter& reporter)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
}

struct TBenchServer {
    QString Host, User, Password;
    int Port = 0;
};

// The server scripts/db-server.sh started: its env file named by
// SABREVO_DB_ENV, or the SABREVO_DB_* variables themselves.
inline bool ReadBenchServer(TBenchServer& server)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    const QString file = env.value(QStringLiteral("SABREVO_DB_ENV"));
    if (!file.isEmpty()) {
        QFile f(file);
        if (!f.open(QIODevice::ReadOnly))
            return false;
        for (const QByteArray& line : f.readAll().split('\n'))
            if (const int eq = line.indexOf('='); eq > 0)
                env.insert(QString::fromUtf8(line.left(eq)), QString::fromUtf8(line.mid(eq + 1)).trimmed());
    }
    server.Host = env.value(QStringLiteral("SABREVO_DB_HOST"));
    server.Port = env.value(QStringLiteral("SABREVO_DB_PORT")).toInt();
    server.User = env.value(QStringLiteral("SABREVO_DB_ADMIN_USER"));
    server.Password = env.value(QStringLiteral("SABREVO_DB_ADMIN_PASSWORD"));
    return !server.Host.isEmpty() && server.Port > 0;
}
