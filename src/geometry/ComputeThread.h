#pragma once

#include "support/Export.h"
#include "support/LensParameters.h"
#include "geometry/LensModel.h"
#include "geometry/Resample.h"

#include <QThread>

// Fills one lens's mapping table. No signals of its own: the controller
// listens to QThread::finished.
class QUADPANO_EXPORT ComputeThread : public QThread {
    Q_OBJECT
public:
    ComputeThread(int lensIndex, const LensParameters* params, int srcWidth, int srcHeight, float* table,
                  float pitchAngle, float rollAngle, float yawAngle, float fovScale, float invSrcWidth,
                  float invSrcHeight, QObject* parent = nullptr);

    int lensIndex() const { return lensIndex_; }

    // Projection of one cell with this worker's lens.
    qp::CellProjection mapCell(float u, float v) const;

    // Nearest (the default) fills the classic table; Linear and Cubic the
    // centred table of the sharp stitch (fillCentredLensTable).
    void setResampling(qp::Resampling kind) { resampling = kind; }

protected:
    void run() override;

private:
    LensParameters params;
    int tableWidth;
    int tableHeight;
    float pitchAngle;
    float rollAngle;
    float yawAngle;
    float fovScale;
    int srcWidth;
    int srcHeight;
    int lensIndex_;
    float invSrcWidth;
    float invSrcHeight;
    float* table;
    qp::Resampling resampling = qp::Resampling::Nearest;
};
