// A host application built against the installed library: it must find the
// package, include the public header and create the widget.
#include <quadpano/widget/CPUTabWidget.h>

#include <QApplication>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    CPUTabWidget widget;
    widget.Set_Output_File(QStringLiteral("pano.jpg"));
    return widget.IsGenerateTable() ? 1 : 0; // tables are made later, on the event loop
}
