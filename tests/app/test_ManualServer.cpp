#include "app/ManualServer.h"
#include "support/TempDir.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>
#include <httplib.h>

namespace {

class ManualServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QDir().mkpath(tmp.file(QStringLiteral("man/guide")));
        QDir().mkpath(tmp.file(QStringLiteral("MAN")));
        tmp.write(QStringLiteral("man/index.html"), "<p>index</p>");
        tmp.write(QStringLiteral("man/page.html"), "<p>page</p>");
        tmp.write(QStringLiteral("man/guide/index.html"), "<p>guide</p>");
        tmp.write(QStringLiteral("man/notes.txt"), "notes");
        tmp.write(QStringLiteral("man/file.pdf"), "%PDF");
        tmp.write(QStringLiteral("notes.txt"), "outside");
        tmp.write(QStringLiteral("MAN/secret.txt"), "sibling");
        QFile::link(tmp.file(QStringLiteral("notes.txt")), tmp.file(QStringLiteral("man/link.txt")));
        ASSERT_TRUE(server.Start(tmp.file(QStringLiteral("man"))));
    }

    httplib::Client Client() const { return httplib::Client("127.0.0.1", server.Port()); }

    TempDir tmp;
    TManualServer server;
};

} // namespace

TEST_F(ManualServerTest, AnswersThePagesOfItsFolderOnly)
{
    const struct {
        const char* path;
        int status;
        const char* body;
        const char* type;
    } cases[] = {
        {"/", 200, "<p>index</p>", "text/html; charset=utf-8"},
        {"/guide/", 200, "<p>guide</p>", "text/html; charset=utf-8"},
        {"/guide", 200, "<p>guide</p>", "text/html; charset=utf-8"},
        {"/page.html?x=1", 200, "<p>page</p>", "text/html; charset=utf-8"},
        {"/notes.txt", 200, "notes", "text/plain; charset=utf-8"},
        {"/file.pdf", 200, "%PDF", "application/octet-stream"},
        {"/guide/../page.html", 200, "<p>page</p>", "text/html; charset=utf-8"},
        {"/../notes.txt", 404, "Not found", "text/plain; charset=utf-8"},
        {"/%2e%2e/notes.txt", 404, "Not found", "text/plain; charset=utf-8"},
        {"/..%2fnotes.txt", 404, "Not found", "text/plain; charset=utf-8"},
        {"/../MAN/secret.txt", 404, "Not found", "text/plain; charset=utf-8"},
        {"/link.txt", 404, "Not found", "text/plain; charset=utf-8"},
        {"/missing.html", 404, "Not found", "text/plain; charset=utf-8"},
        {"/page.html%00.txt", 404, "Not found", "text/plain; charset=utf-8"},
    };
    auto cli = Client();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto res = cli.Get(c.path);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, c.status);
        EXPECT_EQ(res->body, c.body);
        EXPECT_EQ(res->get_header_value("Content-Type"), c.type);
        EXPECT_EQ(res->get_header_value("X-Content-Type-Options"), "nosniff");
        if (c.status == 200) {
            EXPECT_EQ(res->get_header_value("Cache-Control"), "no-cache");
            EXPECT_EQ(res->get_header_value("Content-Disposition"), "inline");
        }
    }
}

TEST_F(ManualServerTest, OnlyGetAndHeadFromLoopbackNames)
{
    auto cli = Client();
    auto post = cli.Post("/index.html", "x", "text/plain");
    ASSERT_TRUE(post);
    EXPECT_EQ(post->status, 405);
    EXPECT_EQ(post->body, "Method not allowed");
    auto head = cli.Head("/index.html");
    ASSERT_TRUE(head);
    EXPECT_EQ(head->status, 200);
    EXPECT_TRUE(head->body.empty());
    auto rebound = cli.Get("/index.html", httplib::Headers{{"Host", "manual.example.com"}});
    ASSERT_TRUE(rebound);
    EXPECT_EQ(rebound->status, 403);
    auto local = cli.Get("/index.html", httplib::Headers{{"Host", "localhost:1234"}});
    ASSERT_TRUE(local);
    EXPECT_EQ(local->status, 200);
}

TEST_F(ManualServerTest, StartingTwiceOnTheSameFolderKeepsThePort)
{
    const quint16 port = server.Port();
    EXPECT_TRUE(server.Start(tmp.file(QStringLiteral("man/"))));
    EXPECT_EQ(server.Port(), port);
    // A folder without index.html is refused and stops the server.
    EXPECT_FALSE(server.Start(tmp.file(QStringLiteral("MAN"))));
    EXPECT_EQ(server.Port(), 0);
    QString file;
    EXPECT_FALSE(server.ResolvePath(QStringLiteral("/index.html"), file));
}

TEST(ManualServerUrl, FollowsTheSingleInstance)
{
    TempDir tmp;
    tmp.write(QStringLiteral("index.html"), "x");
    EXPECT_EQ(ManualServerUrl(), QString());
    ASSERT_TRUE(StartManualServer(tmp.path()));
    EXPECT_TRUE(ManualServerRunning());
    EXPECT_TRUE(ManualServerUrl().startsWith(QStringLiteral("http://127.0.0.1:")));
    EXPECT_TRUE(ManualServerUrl().endsWith(QStringLiteral("/index.html")));
    EXPECT_TRUE(ManualServerUrl(QStringLiteral("/main.html#plates")).endsWith(QStringLiteral("/main.html#plates")));
    FinalizeManualServer();
    EXPECT_FALSE(ManualServerRunning());
}
