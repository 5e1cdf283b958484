/*
 * Builds a one-bar progress dialog in code and keeps an integer copy of the bar's value. Callers
 * can add steps, set or reset the value, and read either the stored copy or what the bar shows.
 */
#include "widget/Preview_Progress.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QProgressBar>
#include <QVBoxLayout>

Preview_Progress::Preview_Progress(QWidget* parent) : QDialog(parent)
{
    setupUi();
    // Removes only the title bar's context-help button and keeps every other window flag.
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    // Overrides the 24 that setupUi gives the bar, so the dialog opens empty.
    progressBar->setValue(0);
    value = 0;
}

void Preview_Progress::setupUi()
{
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("progressDialog"));
    resize(361, 48);
    verticalLayout = new QVBoxLayout(this);
    verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
    progressBar = new QProgressBar(this);
    progressBar->setObjectName(QStringLiteral("progressBar"));
    progressBar->setValue(24);
    verticalLayout->addWidget(progressBar);
    setWindowTitle(QCoreApplication::translate("progressDialog", "Progress"));
    QMetaObject::connectSlotsByName(this);
}

void Preview_Progress::AddProgress(int i)
{
    value += i;
    progressBar->setValue(value);
    // Snaps to full once the sum reaches 99. For example, 50 + 49 = 99 becomes 100 in both the
    // stored value and the bar.
    if (value >= 99) {
        value = 100;
        progressBar->setValue(100);
    }
}

void Preview_Progress::SetProgressValue(int v)
{
    // Not clamped here, so Value() can hold a number the bar does not show. DisplayedValue() reads
    // the bar itself.
    value = v;
    progressBar->setValue(v);
}

void Preview_Progress::ResetProgress()
{
    value = 0;
    progressBar->setValue(0);
}

int Preview_Progress::DisplayedValue() const
{
    return progressBar->value();
}
