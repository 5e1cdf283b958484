#pragma once

#include "calib/RefineJob.h"
#include "widget/CPUTabWidget.h"

#include <QElapsedTimer>
#include <QIcon>
#include <QFutureWatcher>
#include <QImage>
#include <QSize>
#include <QMainWindow>
#include <QString>
#include <QStringList>

class PanoView;
class QAction;
class QCheckBox;
class QComboBox;
class QSpinBox;
class QLabel;
class QDoubleSpinBox;
class QLineEdit;
class QMessageBox;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QSlider;

// The desktop host: a CPUTabWidget as the central tab area, the inputs and
// options beside it, and a look-around view of the finished panorama.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    // The program's icon (also the application's window icon).
    static QIcon programIcon();

    CPUTabWidget* stitcher() const { return stitcher_; }
    PanoView* panoView() const { return view_; }
    bool isBusy() const { return busy_; }
    // The last error shown to the user, in words (empty when none since the last start).
    QString lastError() const { return lastError_; }
    // The output of the last successful stitch.
    QString lastPanorama() const { return lastPanorama_; }
    // The panorama in the view tab (a stitch's output or an opened file).
    QString viewedPanorama() const { return viewedPanorama_; }

    // Fills the inputs from a folder holding a rendered sample rig
    // (lens0..3.jpg, rig.pts); the output goes next to them.
    void useSampleFolder(const QString& folder);

public slots:
    void startStitch();
    // Shows an existing equirectangular panorama (2:1) in the view tab; it is
    // decoded in the background, panoramaShown follows, or an error.
    void openPanorama(const QString& path);
    // Renders the built-in sample rig into `folder` in the background and fills
    // in every path when it is done.
    void renderSample(const QString& folder);

signals:
    void stitchEnded(bool ok);   // after success (and the view is loading) or after an error
    void panoramaShown();        // the view tab shows the new panorama
    void sampleReady(bool ok);

protected:
    void closeEvent(QCloseEvent* event) override;

private slots:
    void onProgress(int value);
    void onError(CPUTabWidget::ERR_NO code);
    void onSuccess();
    void onPanoramaLoaded();
    void onSampleRendered();

private:
    struct LoadedPanorama {
        QImage full;
        QImage preview;
        QString error;
    };
    struct SampleResult {
        bool ok = false;
        QString folder;
        QString error;
    };

    void buildUi();
    void buildMenu();
    void loadSettings();
    void saveSettings() const;
    void setBusy(bool busy);
    void showError(const QString& text);
    void showStatus(const QString& text);
    QString validateInputs(QStringList* photos) const;
    void browsePhoto(int lens);
    void browseSourceList();
    void browseFolder();
    void browseCalibration();
    void browseOutput();
    void openOutputFolder();
    void openSampleFromMenu();
    void openPanoramaFromMenu();
    void loadPanorama(const QString& path);
    void updateSaturationLabel();
    // The panorama file the controls ask for, as the widget's setters take it.
    struct OutputChoice {
        int quality = -1;
        QSize size{0, 0};
        int depth = 8;
    };
    OutputChoice outputChoice() const;
    void updateOutputControls();
    static bool isTiff(const QString& path);
    float saturationValue() const;

    CPUTabWidget* stitcher_ = nullptr;   // owned by the window (central widget)
    PanoView* view_ = nullptr;
    QWidget* viewPage_ = nullptr;
    QLabel* viewPath_ = nullptr;
    QPushButton* openFolderButton_ = nullptr;

    QRadioButton* fourPhotosMode_ = nullptr;
    QRadioButton* listMode_ = nullptr;
    QLineEdit* photoEdits_[4] = {};
    QLineEdit* listEdit_ = nullptr;
    QLineEdit* calibrationEdit_ = nullptr;
    QLineEdit* outputEdit_ = nullptr;
    QCheckBox* gyroCheck_ = nullptr;
    QSlider* saturationSlider_ = nullptr;
    QLabel* saturationLabel_ = nullptr;
    QLineEdit* nadirEdit_ = nullptr;
    QDoubleSpinBox* nadirSize_ = nullptr;
    QComboBox* sizeCombo_ = nullptr;
    QSpinBox* qualitySpin_ = nullptr;
    QComboBox* depthCombo_ = nullptr;
    QPushButton* stitchButton_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QMessageBox* errorDialog_ = nullptr;
    QAction* sampleAction_ = nullptr;
    QAction* openPanoramaAction_ = nullptr;

    bool busy_ = false;
    QString lastError_;
    QString lastPanorama_;
    QString viewedPanorama_;
    QString loadingPanorama_;  // being decoded for the view
    bool loadingStitched_ = false;
    QString pendingOutput_;
    QElapsedTimer jobTimer_;
    QFutureWatcher<LoadedPanorama> panoramaLoader_;
    QFutureWatcher<SampleResult> sampleRenderer_;
    // calib refine, off the GUI thread; the file is written when it ends.
    QFutureWatcher<qp::RefineJobResult> refiner_;
    QString refineTarget_;
    void refineFromMenu();
    void onRefined();
};
