#pragma once

#include "ViewKernel.h"

#include <QImage>
#include <QPoint>
#include <QTimer>
#include <QWidget>

// Drag-to-look view of an equirectangular panorama. While the mouse moves the
// frame comes from a smaller copy so it keeps up; once the mouse rests for a
// moment the frame is rendered again from the full panorama.
class PanoView : public QWidget {
    Q_OBJECT
public:
    explicit PanoView(QWidget* parent = nullptr);

    // `full` is the panorama, `preview` a downscaled copy of it (both 32-bit;
    // the preview may be null, then the full one serves throughout).
    void setPanorama(const QImage& full, const QImage& preview);
    void clear();
    bool hasPanorama() const { return !full_.isNull(); }

    qpgui::ViewAngles angles() const { return angles_; }
    void setAngles(const qpgui::ViewAngles& angles);

    // The frame on screen and whether it came from the full panorama.
    QImage frame() const { return frame_; }
    bool frameIsFullResolution() const { return frameIsFull_; }

    QSize sizeHint() const override { return QSize(800, 500); }

signals:
    void anglesChanged(const qpgui::ViewAngles& angles);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void moved(const qpgui::ViewAngles& angles); // new angles from the user: quick frame now, full later
    void renderFrame();

    QImage full_;
    QImage preview_;
    QImage frame_;
    qpgui::ViewAngles angles_;
    QPoint lastPos_;
    bool dragging_ = false;
    bool dirty_ = true;
    bool frameIsFull_ = false;
    bool quick_ = false;   // render the next frame from the preview
    QTimer settle_;        // fires when the user has paused
};
