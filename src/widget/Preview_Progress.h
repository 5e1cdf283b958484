#pragma once

#include "support/Export.h"

#include <QDialog>

class QProgressBar;
class QVBoxLayout;

// The small progress dialog of the widget; the library never shows it itself.
class QUADPANO_EXPORT Preview_Progress : public QDialog {
    Q_OBJECT
public:
    explicit Preview_Progress(QWidget* parent);

    void SetProgressValue(int v);
    void ResetProgress();
    int Value() const { return value; }
    int DisplayedValue() const;

public slots:
    void AddProgress(int i);

private:
    void setupUi();

    QVBoxLayout* verticalLayout = nullptr;
    QProgressBar* progressBar = nullptr;
    int value = 0;
};
