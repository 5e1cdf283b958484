#pragma once

#include "support/Export.h"

#include <QThread>
#include <atomic>
#include <opencv2/core.hpp>
#include <vector>

// Builds one lens's mask-weighted pyramid of one disc (qp::sphereLapDisc).
// Writes only *topLevel and *levels.
class QUADPANO_EXPORT SphereLapThread : public QThread {
    Q_OBJECT
public:
    SphereLapThread(const unsigned char* discImage, const unsigned char* discMask, cv::Mat* topLevel,
                    std::vector<cv::Mat>* levels, int lensIndex, QObject* parent = nullptr);

    int lensIndex() const { return lensIndex_; }
    // True when the work stopped on an exception; the pyramid is then empty.
    bool failed() const { return failed_.load(); }

protected:
    void run() override;

private:
    const unsigned char* discImage;
    const unsigned char* discMask;
    cv::Mat* topLevel;
    std::vector<cv::Mat>* levels;
    int lensIndex_;
    std::atomic<bool> failed_{false};
};
