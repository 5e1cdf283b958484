#pragma once

#include "geometry/LensModel.h"
#include "geometry/Resample.h"
#include "support/Export.h"

#include <QImage>
#include <QThread>
#include <atomic>

// Expands one lens's photo onto the panorama grid. A photo that is not in a
// 32-bit format is converted into a private copy first; the caller's image is
// never modified. No signals of its own.
class QUADPANO_EXPORT GenerateThread : public QThread {
    Q_OBJECT
public:
    GenerateThread(int lensIndex, QImage* image, float* table, unsigned char* expanded, unsigned char* mask,
                   QObject* parent = nullptr);

    int lensIndex() const { return lensIndex_; }

    // True once both outputs were filled from a usable photo; false when the
    // photo was missing or could not be converted (outputs then all unseen).
    bool succeeded() const { return succeeded_.load(); }

    // The photo in a layout the expand kernel reads (RGB32 or ARGB32): the
    // image itself when it already is, otherwise a converted copy.
    static QImage expandableImage(const QImage& image);

    // The sharp expand (Linear or Cubic) from a centred table, with the
    // lens's coverage in its photo; Nearest (the default) is the classic one.
    void setResampling(qp::Resampling kind, const qp::PhotoCoverage& coverage)
    {
        resampling = kind;
        this->coverage = coverage;
    }

protected:
    void run() override;

private:
    float* table;
    QImage* image;
    int lensIndex_;
    unsigned char* expanded;
    unsigned char* mask;
    std::atomic<bool> succeeded_{false};
    qp::Resampling resampling = qp::Resampling::Nearest;
    qp::PhotoCoverage coverage{};
};
