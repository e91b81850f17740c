#pragma once
// Adding columns to the large tables of an existing database: a worker
// thread runs the ALTER statements over a connection of its own, while a
// modal dialog shows which statement runs and how far the server got.
#include <QByteArray>
#include <QDialog>
#include <QEvent>
#include <QString>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;
class TMysqlCustom;

// One table and its comma-separated ALTER clauses.
struct TUpdateRow {
    QByteArray Table;
    QByteArray Clauses;
};
using TUpdateList = std::vector<TUpdateRow>;

// How an update run ended: on failure the first statement that failed and
// the server's error.
struct TUpdateResult {
    bool Ok = true;
    QByteArray Statement;
    QString Error;
};

// "alter table <table> <clauses>".
QByteArray AlterStatement(const TUpdateRow& row);
// Sum of the rows of the listed tables; a table that cannot be counted adds 0.
qint64 UpdateListRowCount(TMysqlCustom& c, const TUpdateList& Mat);
// The server's count of rows written by its handlers (0 when not readable).
qint64 ServerRowsWritten(TMysqlCustom& c);

// Posted to the dialog when the statement of row Row starts.
class TUpdateRowEvent : public QEvent {
public:
    explicit TUpdateRowEvent(int row) : QEvent(EventType()), Row(row) {}
    static QEvent::Type EventType();
    const int Row;
};

// Posted to the dialog once the worker has finished.
class TUpdateDoneEvent : public QEvent {
public:
    TUpdateDoneEvent() : QEvent(EventType()) {}
    static QEvent::Type EventType();
};

class TUpdateThread {
public:
    // Starts at once; Receiver (may be null) gets the row and done events
    // and must outlive this object.
    TUpdateThread(const QString& Host, int Port, const QByteArray& Dbname, const QString& User,
                  const QString& Password, TUpdateList Mat, QObject* Receiver);
    // Waits for the worker.
    ~TUpdateThread();
    TUpdateThread(const TUpdateThread&) = delete;
    TUpdateThread& operator=(const TUpdateThread&) = delete;

    void Wait();
    bool Done() const { return fDone.load(); }
    // Valid once Done.
    TUpdateResult Result() const;

private:
    void Execute();

    QString fHost, fUser, fPassword;
    int fPort = 0;
    QByteArray fDbname;
    TUpdateList fMat;
    QObject* fReceiver = nullptr;
    std::atomic<bool> fDone{false};
    mutable std::mutex fLock;
    TUpdateResult fResult;
    std::thread fThread;
};

class Tupdatetable : public QDialog {
    Q_OBJECT
public:
    explicit Tupdatetable(QWidget* parent = nullptr);
    ~Tupdatetable() override;

    // The whole run, modal: returns once the worker is done (the dialog
    // closes itself then). Without a selected database: "Select DATABASE".
    TUpdateResult Run(TMysqlCustom& Connection, const TUpdateList& Mat);

    int ProgressMaximum() const;

protected:
    void customEvent(QEvent* event) override;
    void reject() override; // not before the worker is done

private:
    void TimerTick();
    void Finish();

    QLabel* fTableLabel = nullptr;
    QLabel* fStatementLabel = nullptr;
    QLabel* fInfoLabel = nullptr;
    QProgressBar* fProgress = nullptr;
    QPushButton* fCloseBtn = nullptr;
    QTimer* fTimer = nullptr;

    TMysqlCustom* fConnection = nullptr;
    TUpdateList fMat;
    qint64 fTotal = 0;
    qint64 fStartCount = 0;
    bool fFinished = false;
    TUpdateResult fResult;
    std::unique_ptr<TUpdateThread> fThread;
};
