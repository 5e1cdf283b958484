/*
 * Shows the panorama through qpgui::renderView and keeps the last result in frame_, rendering
 * again only when dirty_ is set or the widget size no longer matches. Drags, wheel notches and
 * keys all pass through moved(), which sets quick_ so the next paint samples the preview copy and
 * restarts settle_. When settle_ fires with no drag in progress, quick_ is cleared and the frame
 * is redrawn from full_. setPanorama and setAngles render from full_ straight away, and every
 * change of angles emits anglesChanged.
 */
#include "PanoView.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

namespace {
constexpr int kSettleMs = 150;   // pause after which the full panorama is used again
constexpr double kKeyStepDeg = 5.0;
} // namespace

PanoView::PanoView(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("panoView"));
    setMinimumSize(200, 150);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::OpenHandCursor);
    // Every pixel is painted from the frame: skip the background fill.
    setAttribute(Qt::WA_OpaquePaintEvent);
    settle_.setSingleShot(true);
    settle_.setInterval(kSettleMs);
    // While the button is still held, the timer restarts itself, so a mouse paused mid-drag keeps
    // the preview frame until release.
    connect(&settle_, &QTimer::timeout, this, [this] {
        if (dragging_) {
            settle_.start(); // still holding the mouse: wait for the release
            return;
        }
        quick_ = false;
        dirty_ = true;
        update();
    });
}

void PanoView::setPanorama(const QImage& full, const QImage& preview)
{
    full_ = full;
    preview_ = preview;
    angles_ = qpgui::ViewAngles();
    quick_ = false;
    dirty_ = true;
    update();
    emit anglesChanged(angles_);
}

void PanoView::clear()
{
    full_ = QImage();
    preview_ = QImage();
    frame_ = QImage();
    dirty_ = true;
    update();
}

void PanoView::setAngles(const qpgui::ViewAngles& angles)
{
    angles_ = qpgui::normalised(angles);
    quick_ = false;
    dirty_ = true;
    update();
    emit anglesChanged(angles_);
}

void PanoView::moved(const qpgui::ViewAngles& angles)
{
    angles_ = angles;
    // With no preview, quick_ stays false, so renderFrame would use full_ anyway.
    quick_ = !preview_.isNull();
    dirty_ = true;
    settle_.start();
    update();
    emit anglesChanged(angles_);
}

void PanoView::renderFrame()
{
    // If quick_ is set but the preview is null, full_ is used.
    const QImage& source = quick_ && !preview_.isNull() ? preview_ : full_;
    frame_ = qpgui::renderView(source, size(), angles_);
    // Compares addresses to learn which member the reference is bound to, not whether the pixels
    // are equal.
    frameIsFull_ = &source == &full_;
    dirty_ = false;
}

void PanoView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    if (full_.isNull()) {
        painter.fillRect(rect(), QColor(40, 40, 40));
        painter.setPen(QColor(200, 200, 200));
        painter.drawText(rect(), Qt::AlignCenter, tr("The panorama appears here after stitching."));
        return;
    }
    // The size check also catches a null frame_ and a resize that happened before the next paint.
    if (dirty_ || frame_.size() != size())
        renderFrame();
    painter.drawImage(0, 0, frame_);
}

void PanoView::resizeEvent(QResizeEvent* event)
{
    dirty_ = true;
    QWidget::resizeEvent(event);
}

void PanoView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || full_.isNull())
        return QWidget::mousePressEvent(event);
    dragging_ = true;
    lastPos_ = event->pos();
    setCursor(Qt::ClosedHandCursor);
}

void PanoView::mouseMoveEvent(QMouseEvent* event)
{
    if (!dragging_)
        return QWidget::mouseMoveEvent(event);
    const QPoint delta = event->pos() - lastPos_;
    lastPos_ = event->pos();
    // A zero delta is skipped so it causes no re-render and no settle restart.
    if (!delta.isNull())
        moved(qpgui::dragView(angles_, delta.x(), delta.y(), width()));
}

void PanoView::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !dragging_)
        return QWidget::mouseReleaseEvent(event);
    dragging_ = false;
    setCursor(Qt::OpenHandCursor);
    settle_.start();
}

void PanoView::wheelEvent(QWheelEvent* event)
{
    if (full_.isNull())
        return QWidget::wheelEvent(event);
    // angleDelta counts 120 units per wheel notch, so one notch gives steps = 1 and hfov 90
    // becomes 81.
    const double steps = event->angleDelta().y() / 120.0;
    if (steps != 0.0)
        moved(qpgui::zoomView(angles_, steps));
    event->accept();
}

void PanoView::keyPressEvent(QKeyEvent* event)
{
    if (full_.isNull())
        return QWidget::keyPressEvent(event);
    qpgui::ViewAngles a = angles_;
    switch (event->key()) {
    case Qt::Key_Left: a.yaw -= kKeyStepDeg; break;
    case Qt::Key_Right: a.yaw += kKeyStepDeg; break;
    case Qt::Key_Up: a.pitch += kKeyStepDeg; break;
    case Qt::Key_Down: a.pitch -= kKeyStepDeg; break;
    case Qt::Key_Plus: a = qpgui::zoomView(a, 1); break;
    case Qt::Key_Minus: a = qpgui::zoomView(a, -1); break;
    case Qt::Key_Home: a = qpgui::ViewAngles(); break;
    default: return QWidget::keyPressEvent(event);
    }
    // normalised wraps the key result, e.g. yaw 178 + 5 = 183 becomes -177, and pitch stops at
    // ±90.
    moved(qpgui::normalised(a));
}
