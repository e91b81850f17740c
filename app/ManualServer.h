#pragma once
// Serves the manual folder over HTTP on the loopback address, so the help
// window loads pages, scripts and styles as from a web site. Only GET and
// HEAD, only files inside the root, never cached.
#include <QString>

#include <memory>
#include <string>
#include <thread>

namespace httplib {
class Server;
struct Request;
struct Response;
} // namespace httplib

class TManualServer {
public:
    TManualServer();
    ~TManualServer();

    bool Start(const QString& root);
    void Stop();
    // The file a request path names, or false when there is none inside the root.
    bool ResolvePath(const QString& requestPath, QString& file) const;

    quint16 Port() const { return FPort; }
    const QString& Root() const { return FRoot; }

private:
    void HandleRequest(const httplib::Request& req, httplib::Response& res) const;

    std::unique_ptr<httplib::Server> FServer;
    std::thread FThread;
    QString FRoot; // canonical, with a trailing "/"
    quint16 FPort = 0;
};

QString MimeTypeOf(const QString& fileName);

bool StartManualServer(const QString& root);
bool ManualServerRunning();
// "http://127.0.0.1:<port>/<page>", page defaulting to "index.html"; empty when not running.
QString ManualServerUrl(const QString& page = QString());
void FinalizeManualServer();
