#include "app/Protocol.h"
#include "app/Startup.h"
#include "runtime/Prompt.h"

#include <QApplication>

#include <unistd.h>

int main(int argc, char** argv)
{
    // The embedded browser of the help window cannot use its sandbox as root.
    if (geteuid() == 0 && qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX"))
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    if (!InitializeModules())
        return 1;
    int rc = 0;
    try {
        CreateWindows();
        Protocol->show();
        rc = app.exec();
    } catch (const std::exception& e) {
        ShowErrorBox(QString::fromLocal8Bit(e.what()));
        rc = 1;
    }
    DestroyWindows();
    FinalizeModules();
    return rc;
}
