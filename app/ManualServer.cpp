#include "app/ManualServer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <httplib.h>

#include <chrono>

namespace {

// Made by the first StartManualServer and kept after a failed start, so its port, not its
// existence, tells whether a server runs.
std::unique_ptr<TManualServer> Instance;

const char* const kPlain = "text/plain; charset=utf-8";

// Only loopback names may reach the server: a page in the user's browser must
// not read it through a name that resolves here.
bool LoopbackHost(const std::string& host)
{
    std::string name = host;
    // "[::1]:8080" gives "::1" and "localhost:8080" gives "localhost". A bracket that is not
    // closed gives an empty name, which matches nothing below, as does an empty header.
    if (!name.empty() && name.front() == '[') {
        const size_t close = name.find(']');
        name = close == std::string::npos ? std::string() : name.substr(1, close - 1);
    } else if (const size_t colon = name.rfind(':'); colon != std::string::npos) {
        name = name.substr(0, colon);
    }
    for (char& c : name)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return name == "127.0.0.1" || name == "localhost" || name == "::1";
}

bool HasControlCharacters(const QString& s)
{
    for (QChar c : s)
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            return true;
    return false;
}

} // namespace

QString MimeTypeOf(const QString& fileName)
{
    static const struct {
        const char* ext;
        const char* type;
    } kTypes[] = {
        {"html", "text/html; charset=utf-8"}, {"htm", "text/html; charset=utf-8"},
        {"css", "text/css; charset=utf-8"},   {"js", "application/javascript; charset=utf-8"},
        {"mjs", "application/javascript; charset=utf-8"},
        {"json", "application/json; charset=utf-8"}, {"map", "application/json; charset=utf-8"},
        {"svg", "image/svg+xml"},             {"png", "image/png"},
        {"jpg", "image/jpeg"},                {"jpeg", "image/jpeg"},
        {"gif", "image/gif"},                 {"ico", "image/x-icon"},
        {"woff2", "font/woff2"},              {"woff", "font/woff"},
        {"ttf", "font/ttf"},                  {"xml", "application/xml; charset=utf-8"},
        {"txt", "text/plain; charset=utf-8"},
    };
    // Only the last suffix counts, in any case: "app.min.JS" is "js". Replies carry nosniff, so
    // browsers go by this type and refuse a script or style sheet whose extension is not in the
    // table.
    const QString ext = QFileInfo(fileName).suffix().toLower();
    for (const auto& t : kTypes)
        if (ext == QLatin1String(t.ext))
            return QString::fromLatin1(t.type);
    return QStringLiteral("application/octet-stream");
}

TManualServer::TManualServer() = default;

TManualServer::~TManualServer() { Stop(); }

bool TManualServer::Start(const QString& root)
{
    const QString canonical = QFileInfo(root).canonicalFilePath();
    const QString dir = canonical.isEmpty() ? QString() : canonical + QLatin1Char('/');
    // Starting again on the same folder keeps the server and its port, so URLs given out before
    // stay good. Another folder ends the old server first.
    if (FServer && FPort != 0 && !dir.isEmpty() && dir == FRoot)
        return true;
    Stop();
    // The old server is gone by now: a folder without index.html leaves none running.
    if (dir.isEmpty() || !QFileInfo(dir + QStringLiteral("index.html")).isFile())
        return false;
    FRoot = dir;
    try {
        FServer = std::make_unique<httplib::Server>();
        // Browsers keep connections open; stopping must not wait long for them.
        FServer->set_keep_alive_timeout(1);
        // Handled tells the library that the reply is complete, so its own routing is not tried.
        FServer->set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
            HandleRequest(req, res);
            return httplib::Server::HandlerResponse::Handled;
        });
        const int port = FServer->bind_to_any_port("127.0.0.1");
        if (port > 0 && port <= 65535) {
            FPort = static_cast<quint16>(port);
            FThread = std::thread([server = FServer.get()] { server->listen_after_bind(); });
            // stop() only reaches a server whose accept loop is running.
            for (int i = 0; i < 5000 && !FServer->is_running(); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            if (!FServer->is_running())
                FPort = 0;
        }
    } catch (...) {
        FPort = 0;
    }
    // A failed bind, an exception and an accept loop that did not start within about five seconds
    // all end here with port 0; Stop then clears what was half made, the root included.
    if (FPort == 0)
        Stop();
    return FPort != 0;
}

void TManualServer::Stop()
{
    if (FServer) {
        try {
            FServer->stop();
        } catch (...) {
        }
    }
    // The thread works on a bare pointer to the server, so it must have ended before the server is
    // destroyed.
    if (FThread.joinable())
        FThread.join();
    FServer.reset();
    FPort = 0;
    FRoot.clear();
}

bool TManualServer::ResolvePath(const QString& requestPath, QString& file) const
{
    if (FRoot.isEmpty())
        return false;
    QString text = requestPath;
    if (text.startsWith(QLatin1Char('/')))
        text.remove(0, 1);
    for (QChar cut : {QLatin1Char('?'), QLatin1Char('#')})
        if (const qsizetype i = text.indexOf(cut); i >= 0)
            text.truncate(i);
    if (text.isEmpty())
        text = QStringLiteral("index.html");
    if (HasControlCharacters(text))
        return false;
    // Names written on Windows use "\".
    text.replace(QLatin1Char('\\'), QLatin1Char('/'));

    // Canonical paths resolve "..", "." and symbolic links; the result must
    // lie inside the canonical root, compared exactly.
    const auto inside = [this](const QString& path) {
        // FRoot ends in "/", so with the root "/srv/manual/" a neighbour such as
        // "/srv/manual2/a.html" does not pass. The first test lets the root folder itself through,
        // whose canonical path has no "/" at its end.
        return !path.isEmpty() && (path + QLatin1Char('/') == FRoot || path.startsWith(FRoot));
    };
    // The canonical path of a name that does not exist is empty, which inside() rejects as well.
    QString candidate = QFileInfo(FRoot + text).canonicalFilePath();
    if (!inside(candidate))
        return false;
    if (QFileInfo(candidate).isDir()) {
        // A folder stands for its index.html, which is resolved and tested again because it may
        // itself be a link leading out of the root.
        candidate = QFileInfo(candidate + QStringLiteral("/index.html")).canonicalFilePath();
        if (!inside(candidate))
            return false;
    }
    if (!QFileInfo(candidate).isFile())
        return false;
    file = candidate;
    return true;
}

void TManualServer::HandleRequest(const httplib::Request& req, httplib::Response& res) const
{
    res.set_header("X-Content-Type-Options", "nosniff");
    if (!LoopbackHost(req.get_header_value("Host"))) {
        res.status = 403;
        res.set_content("Forbidden", kPlain);
        return;
    }
    if (req.method != "GET" && req.method != "HEAD") {
        res.status = 405;
        res.set_content("Method not allowed", kPlain);
        return;
    }
    QString file;
    QFile f;
    if (ResolvePath(QString::fromStdString(req.path), file)) {
        f.setFileName(file);
        // A file that cannot be opened falls through to the same 404 as one that does not exist.
        if (f.open(QIODevice::ReadOnly)) {
            const QByteArray body = f.readAll();
            res.status = 200;
            res.set_header("Content-Disposition", "inline");
            res.set_header("Cache-Control", "no-cache");
            res.set_content(body.constData(), static_cast<size_t>(body.size()), MimeTypeOf(file).toStdString().c_str());
            return;
        }
    }
    res.status = 404;
    res.set_content("Not found", kPlain);
}

bool StartManualServer(const QString& root)
{
    if (!Instance)
        Instance = std::make_unique<TManualServer>();
    return Instance->Start(root);
}

bool ManualServerRunning() { return Instance && Instance->Port() != 0; }

QString ManualServerUrl(const QString& page)
{
    if (!ManualServerRunning())
        return QString();
    QString p = page.isEmpty() ? QStringLiteral("index.html") : page;
    if (p.startsWith(QLatin1Char('/')))
        p.remove(0, 1);
    // The page goes in last, so a "%20" in it is not taken for a place marker.
    return QStringLiteral("http://127.0.0.1:%1/%2").arg(Instance->Port()).arg(p);
}

// Destroying the instance stops the server and waits for its thread.
void FinalizeManualServer() { Instance.reset(); }
