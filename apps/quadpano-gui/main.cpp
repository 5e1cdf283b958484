// quadpano-gui: stitch the four photos of a four-lens 360° camera and look
// around in the result.
#include "MainWindow.h"

#include "support/HLog.h"
#include "support/Platform.h"

#include <QApplication>
#include <cstdio>
#include <cstring>

int main(int argc, char** argv)
{
    // The log goes to the XDG state folder, or where --log FILE says.
    QString logFile;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--log") == 0 && i + 1 < argc)
            logFile = QString::fromLocal8Bit(argv[i + 1]);
        else if (std::strncmp(argv[i], "--log=", 6) == 0)
            logFile = QString::fromLocal8Bit(argv[i] + 6);
        else if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::printf("usage: quadpano-gui [--log FILE]\n"
                        "  --log FILE   write the log to FILE (default $XDG_STATE_HOME/quadpano/cpu.log.txt)\n");
            return 0;
        }
    }
    gLog->setLogFile(logFile.isEmpty() ? qp::hostLogPath() : logFile);
    routeQtMessagesToLog();
    QApplication app(argc, argv);
    // Settings live under the organisation "quadpano".
    QApplication::setOrganizationName(QStringLiteral("quadpano"));
    QApplication::setApplicationName(QStringLiteral("quadpano-gui"));
    QApplication::setApplicationVersion(QStringLiteral(QUADPANO_GUI_VERSION));

    MainWindow window;
    window.show();
    return app.exec();
}
