// quadpano-gui: stitch the four photos of a four-lens 360° camera and look
// around in the result, or in an existing panorama given as the argument.
#include "MainWindow.h"

#include "support/HLog.h"
#include "support/Platform.h"
#include "support/Translations.h"

#include <QApplication>
#include <QCoreApplication>
#include <QString>
#include <cstdio>
#include <cstring>

namespace {

// The program's words outside the window, translated through the programs' catalogue.
struct Words {
    Q_DECLARE_TR_FUNCTIONS(quadpano_gui)
};

const char* const kCatalogue = ":/i18n/quadpano-programs";

QString usage()
{
    return Words::tr("usage: quadpano-gui [--log FILE] [PANORAMA]\n"
                     "\n"
                     "Stitches the four fisheye photos of a four-lens 360 degree camera into one\n"
                     "equirectangular panorama and shows it to look around in. With PANORAMA, an\n"
                     "existing equirectangular picture (JPEG, PNG or TIFF, twice as wide as high)\n"
                     "opens in the view.\n"
                     "\n"
                     "  --log FILE      write the log to FILE (default $XDG_STATE_HOME/quadpano/cpu.log.txt)\n"
                     "  -h, --help      this text\n"
                     "  -V, --version   the version\n"
                     "\n"
                     "Qt's own options (-platform, -style, ...) apply too.\n");
}

} // namespace

int main(int argc, char** argv)
{
    qp::tuneHeapForStitching();
    // Help and version need no display and touch no file, so they come
    // before the application and the log.
    QString logFile;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--version") || !std::strcmp(argv[i], "-V")) {
            std::printf("quadpano-gui %s\n", QUADPANO_GUI_VERSION);
            return 0;
        }
        if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) {
            // In the user's language, which takes an application (not a GUI one).
            QCoreApplication core(argc, argv);
            qp::installTranslations(core, {QLatin1String(kCatalogue)});
            std::fputs(qPrintable(usage()), stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--log") == 0 && i + 1 < argc)
            logFile = QString::fromLocal8Bit(argv[i + 1]);
        else if (std::strncmp(argv[i], "--log=", 6) == 0)
            logFile = QString::fromLocal8Bit(argv[i] + 6);
    }
    // The log goes to the XDG state folder, or where --log FILE says.
    gLog->setLogFile(logFile.isEmpty() ? qp::hostLogPath() : logFile);
    routeQtMessagesToLog();
    qp::provideRuntimeDirectory();
    QApplication app(argc, argv);
    // Settings live under the organisation "quadpano".
    QApplication::setOrganizationName(QStringLiteral("quadpano"));
    QApplication::setApplicationName(QStringLiteral("quadpano-gui"));
    QApplication::setApplicationVersion(QStringLiteral(QUADPANO_GUI_VERSION));
    QApplication::setDesktopFileName(QStringLiteral("quadpano-gui"));
    QApplication::setWindowIcon(MainWindow::programIcon());
    // Everything in the system locale's language: our words, the library's, Qt's.
    qp::installTranslations(app, {QLatin1String(kCatalogue)});

    // Qt has taken its own options out of the arguments by now.
    QStringList args = QApplication::arguments();
    args.removeFirst();
    for (int i = 0; i < args.size(); ++i) {
        if (args.at(i) == QLatin1String("--log") && i + 1 < args.size())
            args.erase(args.begin() + i, args.begin() + i + 2), --i;
        else if (args.at(i).startsWith(QLatin1String("--log=")))
            args.removeAt(i--);
    }
    if (args.size() > 1 || (!args.isEmpty() && args.first().startsWith(QLatin1Char('-')))) {
        std::fprintf(stderr, "%s\n%s",
                     qPrintable(args.size() > 1 ? Words::tr("quadpano-gui: give at most one panorama")
                                                : Words::tr("quadpano-gui: unknown option")),
                     qPrintable(usage()));
        return 2;
    }

    MainWindow window;
    window.show();
    if (!args.isEmpty())
        window.openPanorama(args.first());
    return app.exec();
}
