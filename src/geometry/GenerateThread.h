#pragma once

#include "support/Export.h"

#include <QImage>
#include <QThread>

// Expands one lens's photo onto the panorama grid. A photo that is not in a
// 32-bit format is converted into a private copy first; the caller's image is
// never modified. No signals of its own.
class QUADPANO_EXPORT GenerateThread : public QThread {
    Q_OBJECT
public:
    GenerateThread(int lensIndex, QImage* image, float* table, unsigned char* expanded, unsigned char* mask,
                   QObject* parent = nullptr);

    int lensIndex() const { return lensIndex_; }

protected:
    void run() override;

private:
    float* table;
    QImage* image;
    int lensIndex_;
    unsigned char* expanded;
    unsigned char* mask;
};
