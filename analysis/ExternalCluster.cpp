#include "analysis/ExternalCluster.h"

#include "runtime/Prompt.h"

#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
QString AskFile(QWidget* owner, bool Save)
{
    const QString csv = QStringLiteral("Comma Separated (*.csv)");
    if (Save)
        return AskSaveFileName(owner, QString(), csv, QStringLiteral("csv"));
    QFileDialog d(owner);
    d.setAcceptMode(QFileDialog::AcceptOpen);
    d.setFileMode(QFileDialog::ExistingFile);
    d.setDefaultSuffix(QStringLiteral("csv"));
    d.setNameFilters({csv, QStringLiteral("All files (*)")});
    if (ExecAbove(d) != QDialog::Accepted || d.selectedFiles().isEmpty())
        return {};
    return d.selectedFiles().first();
}
} // namespace

TExternalCluster::TExternalCluster(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("ExternalCluster"));
    setWindowTitle(QStringLiteral("External Cluster"));
    auto* text = new QLabel(QStringLiteral("Cluster the saved rows, save one cluster number per line, then press Done."),
                            this);
    text->setWordWrap(true);
    auto* done = new QPushButton(QStringLiteral("Done"), this);
    done->setObjectName(QStringLiteral("Done"));
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setObjectName(QStringLiteral("Cancel"));
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(done);
    buttons->addWidget(cancel);
    auto* top = new QVBoxLayout(this);
    top->addWidget(text);
    top->addLayout(buttons);
    connect(done, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

    AskExportName = [this] { return AskFile(this, true); };
    AskResultName = [this] { return AskFile(this, false); };
}

TExternalCluster::~TExternalCluster() = default;

std::optional<TExternalClusters> TExternalCluster::Execute(const TDoubleMatrix& rows)
{
    const QString out = AskExportName();
    if (out.isEmpty())
        return std::nullopt;
    if (const TStatus s = WriteClusterExport(out, rows); !s) {
        ShowErrorBox(s.Error());
        return std::nullopt;
    }
    if (ExecAbove(*this) != QDialog::Accepted)
        return std::nullopt;
    const QString back = AskResultName();
    if (back.isEmpty())
        return std::nullopt;
    TResult<TExternalClusters> r = ReadClusterResult(back, static_cast<int>(rows.size()));
    if (!r) {
        ShowErrorBox(r.Error());
        return std::nullopt;
    }
    return *r;
}

bool ExternalClusterExecute(TExternalCluster& Form, const TDoubleMatrix& rows, TIntArray& XYC, int& kn)
{
    const std::optional<TExternalClusters> r = Form.Execute(rows);
    XYC = r ? r->XYC : TIntArray(rows.size(), 0);
    kn = r ? r->kn : 0;
    return r.has_value();
}
