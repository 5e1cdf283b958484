// quadpano-gui: stitch the four photos of a four-lens 360° camera and look
// around in the result.
#include "MainWindow.h"

#include <QApplication>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    // Settings live under the organisation "quadpano".
    QApplication::setOrganizationName(QStringLiteral("quadpano"));
    QApplication::setApplicationName(QStringLiteral("quadpano-gui"));
    QApplication::setApplicationVersion(QStringLiteral(QUADPANO_GUI_VERSION));

    MainWindow window;
    window.show();
    return app.exec();
}
