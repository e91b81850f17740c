#include "app/Startup.h"

#include <QApplication>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (!InitializeModules())
        return 1;
    // Windows are created here as they come; until then start-up and
    // shut-down run on their own.
    FinalizeModules();
    return 0;
}
