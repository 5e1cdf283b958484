#pragma once

#include "blend/Exposure.h"
#include "finish/NadirPatch.h"
#include "geometry/Resample.h"
#include "pipeline/Stitcher.h"
#include "support/Export.h"
#include "support/LensParameters.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTabWidget>
#include <QVector>
#include <atomic>
#include <functional>
#include <memory>

class BlendThread;
class GenerateTableThread;
class ImageLoadThread;
class Preview_Progress;
class QGroupBox;
class QImage;
class QLabel;
struct CPUTabWidgetTestAccess;

// The stitcher as a host sees it: give it four photo paths, a calibration file
// and options, then listen to current_pos, error_inform and success_save_image.
// Every operation is called in the thread that created the widget.
class QUADPANO_EXPORT CPUTabWidget : public QTabWidget {
    Q_OBJECT
public:
    enum ERR_NO {
        ERR_SOURCE_FILES = 1,   // the source list does not hold four paths
        ERR_PTS_LENS_COUNT = 2, // the calibration file's lens count is not 4
        ERR_PTS_FILE = 3,       // the calibration file cannot be opened, is short or holds unusable values
        ERR_IMAGE_FILE = 4,     // a photo is missing, cannot be decoded or differs in size from the others
        ERR_STITCH_FAILED = 5,  // the stitching job failed inside the pipeline
        ERR_OUTPUT_FILE = 6,    // the panorama could not be written
    };
    Q_ENUM(ERR_NO)

    // Receives every warning the widget would show as a message box. The
    // default (no handler) shows a modal QMessageBox::information; hosts that
    // must not block (the command line, tests) install their own.
    using MessageHandler = std::function<void(const QString& title, const QString& text)>;
    static void setMessageHandler(MessageHandler handler);

    explicit CPUTabWidget(QWidget* parent = nullptr);
    ~CPUTabWidget() override;

    void SetSourceFiles(QString file0, QString file1, QString file2, QString file3);
    bool ReadSourceInfomation(QString path);
    void Set_Output_File(QString path);
    void Saturation(float value);
    void SetGyro(bool on);
    // How the next jobs move pixels. The default, Nearest, keeps the classic
    // arithmetic bit for bit; Cubic (or Linear) is the sharp stitch with
    // that kernel.
    void SetResampling(qp::Resampling kind);
    qp::Resampling ResamplingMode() const { return qp::resamplingSpelling(options.arithmetic, options.kernel); }
    // Optical-flow alignment of the overlaps (on by default).
    void SetSeamFlow(bool on);
    // Exposure matching between the lenses: gains and fall-off estimated
    // from the overlaps, or a camera's fixed fall-off (sharp stitch only; on
    // by default).
    void SetExposureOptions(const qp::ExposureOptions& options);
    // Band seams routed where the lenses agree (sharp stitch only; on by default).
    void SetSeamSearch(bool on);
    // A logo or colour disc over the nadir; an empty image: none.
    void SetNadirPatch(const qp::NadirPatch& patch);
    // The panorama file: JPEG quality 1-100 (-1, the default: the path's
    // own), its size (0 x 0, the default: the full 8000 x 4000; else 2:1 from
    // 512 x 256) and a TIFF's bits per channel (8, the default, or 16).
    // Values the file cannot take fail the next job before any work
    // (error_inform with ERR_OUTPUT_FILE and the reason).
    void SetOutputQuality(int quality);
    void SetOutputSize(int width, int height);
    void SetOutputDepth(int depth);
    // What the last finished job's exposure matching found.
    qp::ExposureEstimate LastExposure() const { return lastExposure; }
    bool IsGenerateTable();
    void SetCurrentProgress(int v);
    void AddCurrentProgress(int v);

    // The flag the middle blend worker polls from its own thread.
    const std::atomic<bool>* tablesReadyFlag() const { return tablesReady.flag(); }
    // What went wrong last (input refused or job failed), for hosts that log it.
    QString LastErrorMessage() const { return lastError; }

signals:
    void success_save_image();
    void error_inform(CPUTabWidget::ERR_NO en);
    void current_pos(int v);

public slots:
    void Read_PTS_File(QString filename);

private slots:
    void ReceiveImage(int idx, QImage* img, ImageLoadThread* ilth);
    void ReceiveLoadProblem(int idx, QString why, ImageLoadThread* ilth);
    void DelayDeleteImageThread();
    void GenerateTable();
    void generate_table_finished();
    void stitch_task_finished();
    void stitch_task_failed(int code, QString message);

protected:
    // Creates and starts the job once the four photos are present; a test can
    // override it to see the start without running a stitch.
    virtual void StartBlendJob();

private:
    friend struct CPUTabWidgetTestAccess;

    void Initialize();
    void Setup_Widgets();
    void Setup_Layout();
    void Update_Pictures();
    void CancelLoad();
    void EndJob();
    void RescaleCircleBoxes();
    void CheckLoadedImages();
    void RefuseInput(ERR_NO code, const QString& text, const QString& detail, const QString& hostText = QString());
    void ShowMessage(const QString& text);

    QLabel* pictureLabels[12] = {};
    QGroupBox* pictureBox = nullptr;
    QList<LensParameters> lensParams;
    QList<CalibrationSize> calibSizes;
    QStringList sourceFiles;
    QList<QImage*> images;
    QList<ImageLoadThread*> imageLoaders;
    BlendThread* blendThread = nullptr;
    std::shared_ptr<qp::Stitcher> stitcher; // the core every job of this widget runs
    GenerateTableThread* tableThread = nullptr;
    qp::StitchGate tablesReady;
    bool tablesDeferred = false; // the table files wait for a classic job
    bool stitching = false;
    Preview_Progress* progressDialog = nullptr;
    QString outputPath;
    // What the next job does: every setter writes here and the job takes it
    // whole. The classic arithmetic unless a host asks for the sharp one.
    qp::StitchOptions options;
    qp::ExposureEstimate lastExposure;

    QString lastError;
    // Loaders of the current load and which photos have arrived; the photo of
    // a loader of an earlier load (stale) is deleted when it arrives.
    QList<QPointer<ImageLoadThread>> currentLoaders;
    QList<QPointer<ImageLoadThread>> staleLoaders;
    QVector<bool> arrived;
    QVector<QString> loadProblems; // why each photo of the current load failed
    bool destroying = false;
};
