#include "analysis/ExternalClusterLogic.h"

#include "runtime/Utils.h"

#include <QFile>
#include <QStringList>
#include <QTextStream>

#include <algorithm>
#include <set>

TStatus WriteClusterExport(const QString& FileName, const TDoubleMatrix& M) { return SaveMatrixCSV(M, FileName); }

TResult<TExternalClusters> ReadClusterResult(const QString& FileName, int RowCount)
{
    QFile f(FileName);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text))
        return Failure(QStringLiteral("Cannot read \"%1\": %2").arg(FileName, f.errorString()));
    QTextStream in(&f);
    QStringList lines;
    while (lines.size() < RowCount && !in.atEnd())
        lines << in.readLine().trimmed();
    while (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    if (lines.isEmpty())
        return Failure(QStringLiteral("\"%1\" holds no cluster numbers.").arg(FileName));

    TExternalClusters r;
    r.XYC.assign(static_cast<size_t>(std::max(RowCount, 0)), 0);
    std::set<int32_t> distinct;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        bool ok = false;
        const int v = lines[i].toInt(&ok);
        if (!ok)
            return Failure(QStringLiteral("Line %1 of \"%2\" is not a cluster number: \"%3\"")
                               .arg(i + 1)
                               .arg(FileName, lines[i].left(40)));
        r.XYC[static_cast<size_t>(i)] = v;
        distinct.insert(v);
    }
    r.kn = static_cast<int>(distinct.size());
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const int v = r.XYC[static_cast<size_t>(i)];
        if (v < 0 || v >= r.kn)
            return Failure(QStringLiteral("Line %1 of \"%2\": cluster %3 is outside 0..%4 (%5 clusters).")
                               .arg(i + 1)
                               .arg(FileName)
                               .arg(v)
                               .arg(r.kn - 1)
                               .arg(r.kn));
    }
    return r;
}
