// A host built against the installed library through pkg-config: it reads a
// calibration file, writes it as a Hugin project and creates the widget.
#include <quadpano/io/CalibrationFile.h>
#include <quadpano/io/HuginProject.h>
#include <quadpano/widget/CPUTabWidget.h>

#include <QApplication>
#include <cstdio>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: consumer RIG.pts\n");
        return 2;
    }
    qp::CalibrationData rig;
    QString why;
    if (qp::readCalibrationFile(QString::fromLocal8Bit(argv[1]), rig, &why) != qp::CalibrationStatus::Ok) {
        std::fprintf(stderr, "consumer: %s\n", qPrintable(why));
        return 1;
    }
    const QByteArray project = qp::calibrationToPto(rig, qp::PtoExportOptions(), &why);
    if (project.isEmpty()) {
        std::fprintf(stderr, "consumer: %s\n", qPrintable(why));
        return 1;
    }
    CPUTabWidget widget;
    widget.Set_Output_File(QStringLiteral("pano.jpg"));
    std::printf("consumer: %d lenses, a Hugin project of %d lines, widget made\n", int(rig.lenses.size()),
                int(project.count('\n')));
    return 0;
}
