#include "app/Startup.h"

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
    // Windows are created here as they come; until then start-up and
    // shut-down run on their own.
    FinalizeModules();
    return 0;
}
