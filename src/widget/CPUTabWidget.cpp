#include "widget/CPUTabWidget.h"

#include "widget/GenerateTableThread.h"
#include "geometry/ProjectionTables.h"
#include "widget/BlendThread.h"
#include "pipeline/Stitcher.h"
#include "support/HLog.h"
#include "support/PathText.h"
#include "support/Platform.h"
#include "support/PhotoFile.h"
#include "support/SafeFile.h"
#include "support/Translations.h"
#include "finish/Output.h"
#include "io/CalibrationFile.h"
#include "widget/ImageLoadThread.h"
#include "widget/Preview_Progress.h"

#include <QCoreApplication>
#include <QFile>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QMetaType>
#include <QPixmap>
#include <QSpacerItem>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>
#include <limits>

namespace {
const char* const kLogFile = "CPUTabWidget";

CPUTabWidget::MessageHandler& messageHandler()
{
    static CPUTabWidget::MessageHandler handler;
    return handler;
}

// Removes `loader` from `list`, comparing addresses only (a QPointer made from
// a deleted object would touch it); true when it was there.
bool takeLoader(QList<QPointer<ImageLoadThread>>& list, const ImageLoadThread* loader)
{
    bool found = false;
    for (int i = list.size() - 1; i >= 0; --i) {
        if (list.at(i).data() == loader) {
            list.removeAt(i);
            found = true;
        }
    }
    return found;
}
} // namespace

void CPUTabWidget::setMessageHandler(MessageHandler handler)
{
    messageHandler() = std::move(handler);
}

CPUTabWidget::CPUTabWidget(QWidget* parent) : QTabWidget(parent)
{
    // On Windows paths and text files go through GBK; elsewhere the system's
    // codec stays, since paths are UTF-8 bytes there.
    qp::installLocaleCodec();
    // A host that chose no language gets the system's for our messages.
    qp::installLibraryTranslationOnce();
    // Photos travel from the loaders through queued connections.
    qRegisterMetaType<QImage*>("QImage*");
    qRegisterMetaType<ImageLoadThread*>("ImageLoadThread*");
    qRegisterMetaType<CPUTabWidget::ERR_NO>("CPUTabWidget::ERR_NO");

    Initialize();
    Setup_Widgets();
    Setup_Layout();
    QTimer::singleShot(0, this, &CPUTabWidget::GenerateTable);
}

CPUTabWidget::~CPUTabWidget()
{
    delete progressDialog;
    progressDialog = nullptr;
    if (tableThread) {
        tableThread->wait();
        tableThread = nullptr;
    }
    // Photos of loaders still running would be lost with the queued calls
    // that carry them: let the loaders finish, then take those calls now;
    // ReceiveImage only deletes the photo while the widget is being destroyed.
    destroying = true;
    for (const QList<QPointer<ImageLoadThread>>* list : {&currentLoaders, &staleLoaders}) {
        for (const QPointer<ImageLoadThread>& loader : *list) {
            if (loader)
                loader->wait();
        }
    }
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    currentLoaders.clear();
    staleLoaders.clear();
    if (blendThread) {
        delete blendThread; // waits for its workers and releases its buffers
        blendThread = nullptr;
    }
    qDeleteAll(images);
    images.clear();
    lensParams.clear();
    calibSizes.clear();
}

void CPUTabWidget::Initialize()
{
    blendThread = nullptr;
    tableThread = nullptr;
    tablesReady.close();
    // The table files live in the per-user cache folder rather than the shared
    // temporary folder, where another user could plant them.
    QString why;
    const QString cache = qp::tableCacheDirectory(&why);
    if (cache.isEmpty()) {
        QP_LOG_WARN(kLogFile, "CPUTabWidget::Initialize",
                    "no folder for the table files: %s; the tables will be computed in memory for each stitch.",
                    qUtf8Printable(why));
    } else {
        options.planeTablePath = qp::toPath(qp::defaultPlaneTablePath());
        options.sphereTablePath = qp::toPath(qp::defaultSphereTablePath());
    }
    options.arithmetic = qp::Arithmetic::Classic;
    stitching = false;
    progressDialog = nullptr;
    outputPath = QStringLiteral("pano.jpg");
}

void CPUTabWidget::Setup_Widgets()
{
    progressDialog = new Preview_Progress(this);

    QWidget* page = new QWidget();
    addTab(page, tr("Project"));

    const QPixmap placeholder = QPixmap::fromImage(
        QImage(QStringLiteral(":/Images/none_picture.png"))
            .scaled(150, 150, Qt::IgnoreAspectRatio, Qt::FastTransformation));

    pictureBox = new QGroupBox(page);
    pictureBox->setObjectName(QStringLiteral("pictureBox"));
    pictureBox->setFixedSize(800, 500);

    for (QLabel*& label : pictureLabels) {
        label = new QLabel(pictureBox);
        label->setPixmap(placeholder);
    }
}

void CPUTabWidget::Setup_Layout()
{
    QWidget* page = widget(0);
    QVBoxLayout* pageLayout = new QVBoxLayout(page);
    QHBoxLayout* row = new QHBoxLayout();
    pageLayout->addLayout(row, 0);
    row->addWidget(pictureBox, 0);
    row->addItem(new QSpacerItem(10, 10, QSizePolicy::Expanding, QSizePolicy::Minimum));
    pageLayout->addItem(new QSpacerItem(10, 10, QSizePolicy::Expanding, QSizePolicy::Expanding));

    QGridLayout* grid = new QGridLayout(pictureBox);
    grid->setSpacing(6);
    grid->setContentsMargins(11, 11, 11, 11);
    for (int i = 0; i < 12; ++i)
        grid->addWidget(pictureLabels[i], i / 4, i % 4, Qt::AlignLeft);
    grid->addItem(new QSpacerItem(10, 10, QSizePolicy::Minimum, QSizePolicy::Expanding), 3, 0, 1, 1);
}

void CPUTabWidget::SetSourceFiles(QString file0, QString file1, QString file2, QString file3)
{
    sourceFiles.clear();
    sourceFiles << file0 << file1 << file2 << file3;
}

bool CPUTabWidget::ReadSourceInfomation(QString path)
{
    sourceFiles.clear();
    // Only a regular file, and only as much as four paths can take: a FIFO
    // or /dev/zero would block or never end.
    QByteArray bytes;
    QString why;
    if (!qp::readRegularFile(path, qp::kMaxSourceListBytes, &bytes, &why, tr("source list"))) {
        lastError = why;
        QP_LOG_ERROR(kLogFile, "CPUTabWidget::ReadSourceInfomation", "file fail open: %s", qUtf8Printable(why));
        return false;
    }
    QStringList names;
    if (!qp::parseSourceList(bytes, &names, &why)) {
        lastError = QStringLiteral("%1: %2").arg(qp::displayPath(path), why);
        return false;
    }
    sourceFiles = names;
    return true;
}

void CPUTabWidget::Set_Output_File(QString path)
{
    outputPath = path;
}

void CPUTabWidget::Saturation(float value)
{
    options.saturation = value;
}

void CPUTabWidget::SetGyro(bool on)
{
    options.gyro = on;
}

void CPUTabWidget::SetResampling(qp::Resampling kind)
{
    const qp::ResamplingChoice choice = qp::resamplingChoice(kind);
    options.arithmetic = choice.arithmetic;
    options.kernel = choice.kernel;
    if (options.arithmetic == qp::Arithmetic::Classic && tablesDeferred && !tablesReady.isOpen())
        GenerateTable();
}

void CPUTabWidget::SetSeamFlow(bool on)
{
    options.seamFlow = on;
}

void CPUTabWidget::SetSeamSearch(bool on)
{
    options.seamSearch = on;
}

void CPUTabWidget::SetNadirPatch(const qp::NadirPatch& patch)
{
    options.nadirPatch = patch;
}

void CPUTabWidget::SetOutputQuality(int quality)
{
    options.quality = quality;
}

void CPUTabWidget::SetOutputSize(int width, int height)
{
    options.outputWidth = width;
    options.outputHeight = height;
}

void CPUTabWidget::SetOutputDepth(int depth)
{
    options.depth = depth;
}

void CPUTabWidget::SetExposureOptions(const qp::ExposureOptions& exposure)
{
    options.exposure = exposure;
}

bool CPUTabWidget::IsGenerateTable()
{
    return tablesReady.isOpen();
}

void CPUTabWidget::SetCurrentProgress(int v)
{
    if (progressDialog)
        progressDialog->SetProgressValue(v);
    emit current_pos(v);
}

void CPUTabWidget::AddCurrentProgress(int)
{
}

void CPUTabWidget::ShowMessage(const QString& text)
{
    const QString title = tr("Warning");
    if (messageHandler())
        messageHandler()(title, text);
    else
        QMessageBox::information(this, title, text, QMessageBox::Ok);
}

void CPUTabWidget::RefuseInput(ERR_NO code, const QString& text, const QString& detail, const QString& hostText)
{
    lastError = !hostText.isEmpty() ? hostText : detail.isEmpty() ? text : text + QStringLiteral(": ") + detail;
    ShowMessage(text);
    emit error_inform(code);
}

void CPUTabWidget::Read_PTS_File(QString filename)
{
    if (stitching) {
        ShowMessage(tr("Stitching in progress"));
        return;
    }
    if (sourceFiles.size() != 4) {
        RefuseInput(ERR_SOURCE_FILES, tr("Source image file error"),
                    tr("%1 source paths given, 4 needed").arg(sourceFiles.size()));
        return;
    }

    // A new read replaces the records, so a load started by an earlier read
    // must not start a job with them.
    CancelLoad();
    lensParams.clear();
    calibSizes.clear();
    qp::CalibrationData data;
    QString why;
    QString warning;
    switch (qp::readCalibrationFile(filename, data, &why, &warning)) {
    case qp::CalibrationStatus::Ok:
        break;
    case qp::CalibrationStatus::WrongLensCount:
        // The box keeps its historical text; the words for hosts name the calibration.
        RefuseInput(ERR_PTS_LENS_COUNT, tr("Source image file error"), QString(),
                    tr("Calibration file error") + QStringLiteral(": ") +
                        tr("calibration file %1: %2").arg(qp::displayPath(filename), why));
        return;
    case qp::CalibrationStatus::CannotOpen:
        // The reason names the file already.
        RefuseInput(ERR_PTS_FILE, tr("Calibration file error"), why);
        return;
    case qp::CalibrationStatus::Truncated:
    case qp::CalibrationStatus::InvalidValues:
        // The records would lead the later steps into divisions by zero.
        RefuseInput(ERR_PTS_FILE, tr("Calibration file error"), qp::displayPath(filename) + QStringLiteral(": ") + why);
        return;
    }
    if (!warning.isEmpty())
        QP_LOG_WARN(kLogFile, "CPUTabWidget::Read_PTS_File", "%s: %s", qUtf8Printable(qp::displayPath(filename)),
                    qUtf8Printable(warning));
    // The output must be writable and must not be one of the inputs: both
    // are known now, before a minute of work.
    if (!qp::checkOutputTarget(outputPath, QStringList(sourceFiles) << filename, &why)) {
        RefuseInput(ERR_OUTPUT_FILE, tr("Output file error"), why);
        return;
    }
    lensParams = data.lenses;
    calibSizes = data.sizes;
    if (lensParams.size() >= 4)
        Update_Pictures();
}

void CPUTabWidget::Update_Pictures()
{
    if (sourceFiles.size() != 4)
        return;

    CancelLoad();
    for (int i = 0; i < sourceFiles.size(); ++i)
        images.append(nullptr);
    arrived = QVector<bool>(sourceFiles.size(), false);

    // Check every photo first: a job without all of them cannot start, so
    // nothing is loaded when one is missing.
    // Only regular files: a FIFO would block its loader for ever.
    QStringList missing;
    QStringList problems;
    for (const QString& path : sourceFiles) {
        const QString problem = qp::regularFileProblem(path);
        if (problem.isEmpty())
            continue;
        ShowMessage(tr("Image %1 does not exist").arg(qp::displayPath(path)));
        missing << qp::displayPath(path);
        problems << problem;
    }
    if (!missing.isEmpty()) {
        lastError = tr("Image does not exist") + QStringLiteral(": ") + problems.join(QStringLiteral("; "));
        emit error_inform(ERR_IMAGE_FILE);
        return;
    }

    loadProblems = QVector<QString>(sourceFiles.size());
    for (int i = 0; i < sourceFiles.size(); ++i) {
        ImageLoadThread* loader = new ImageLoadThread(i, sourceFiles.at(i));
        connect(loader, &ImageLoadThread::LoadFailed, this, &CPUTabWidget::ReceiveLoadProblem);
        connect(loader, &ImageLoadThread::SendImage, this, &CPUTabWidget::ReceiveImage);
        connect(loader, &QThread::finished, loader, &QObject::deleteLater);
        currentLoaders.append(loader);
        loader->start(QThread::InheritPriority);
    }
}

void CPUTabWidget::CancelLoad()
{
    // Loaders still decoding no longer count: ReceiveImage deletes what they
    // bring (they stay connected so that their photos are not lost).
    staleLoaders.removeAll(QPointer<ImageLoadThread>()); // deleted since
    for (const QPointer<ImageLoadThread>& loader : currentLoaders) {
        if (loader)
            staleLoaders.append(loader);
    }
    currentLoaders.clear();
    qDeleteAll(images);
    images.clear();
    arrived.clear();
}

void CPUTabWidget::ReceiveImage(int idx, QImage* img, ImageLoadThread* ilth)
{
    if (ilth) {
        // ilth is only looked at through the guarded lists: a loader may be
        // deleted already when its queued call arrives.
        const bool stale = takeLoader(staleLoaders, ilth);
        const bool current = takeLoader(currentLoaders, ilth);
        if (stale || current)
            disconnect(ilth, &ImageLoadThread::SendImage, this, &CPUTabWidget::ReceiveImage);
        if (!current || destroying) {
            // A photo of a replaced load (or of no load we know): nobody else owns it.
            delete img;
            return;
        }
    }
    if (static_cast<unsigned>(idx) >= static_cast<unsigned>(images.size()))
        return;

    if (images[idx] && images[idx] != img)
        delete images[idx];
    images[idx] = img;
    arrived[idx] = true;

    if (img) {
        QLabel* label = pictureLabels[idx];
        label->setPixmap(QPixmap::fromImage(img->scaled(label->size(), Qt::IgnoreAspectRatio, Qt::FastTransformation)));
        if (idx == 0)
            RescaleCircleBoxes();
    }

    if (arrived.contains(false))
        return;
    CheckLoadedImages();
}

void CPUTabWidget::ReceiveLoadProblem(int idx, QString why, ImageLoadThread* ilth)
{
    // Only for the current load; a stale loader's words do not count.
    for (const QPointer<ImageLoadThread>& loader : currentLoaders) {
        if (loader.data() == ilth && idx >= 0 && idx < loadProblems.size()) {
            loadProblems[idx] = why;
            return;
        }
    }
}

void CPUTabWidget::RescaleCircleBoxes()
{
    const QImage* first = images.value(0);
    if (!first)
        return;
    for (int i = 0; i < 4 && i < lensParams.size() && i < calibSizes.size(); ++i)
        qp::rescaleCircleBox(lensParams[i], calibSizes[i], first->width(), first->height());
}

void CPUTabWidget::CheckLoadedImages()
{
    QStringList undecodable;
    QStringList reasons;
    for (int i = 0; i < images.size(); ++i) {
        if (!images.at(i)) {
            undecodable << qp::displayPath(sourceFiles.value(i));
            reasons << (loadProblems.value(i).isEmpty() ? qp::displayPath(sourceFiles.value(i)) : loadProblems.value(i));
        }
    }
    if (!undecodable.isEmpty()) {
        for (const QString& path : undecodable)
            ShowMessage(tr("Image %1 could not be decoded").arg(path));
        lastError = tr("Image decoding failed") + QStringLiteral(": ") + reasons.join(QStringLiteral("; "));
        emit error_inform(ERR_IMAGE_FILE);
        return;
    }
    const QSize size = images.at(0)->size();
    for (int i = 1; i < images.size(); ++i) {
        if (images.at(i)->size() != size) {
            RefuseInput(ERR_IMAGE_FILE, tr("Image sizes differ"),
                        tr("%1 is %2 x %3, %4 is %5 x %6")
                            .arg(sourceFiles.value(i))
                            .arg(images.at(i)->width())
                            .arg(images.at(i)->height())
                            .arg(sourceFiles.value(0))
                            .arg(size.width())
                            .arg(size.height()));
            return;
        }
    }

    for (int i = 0; i < 4 && i < calibSizes.size(); ++i) {
        const QString problem = qp::photoSizeProblem(calibSizes[i], size.width(), size.height());
        if (!problem.isEmpty()) {
            RefuseInput(ERR_IMAGE_FILE, tr("Image size does not fit the calibration"), problem);
            return;
        }
    }

    // The stitch's buffers are fixed by the panorama size and the path.
    // Refused before the work when the machine cannot give that much.
    const qint64 needed = qp::stitchMemoryBytes(options.arithmetic == qp::Arithmetic::Classic);
    const qint64 available = qp::availableMemoryBytes();
    if (available >= 0 && available < needed) {
        RefuseInput(ERR_STITCH_FAILED, tr("Not enough memory"),
                    tr("the stitch needs about %1 MiB, this machine (or the process's limit) leaves %2 MiB")
                        .arg(needed >> 20)
                        .arg(available >> 20));
        return;
    }

    progressDialog->ResetProgress();
    progressDialog->hide();
    stitching = true;
    StartBlendJob();
}

void CPUTabWidget::StartBlendJob()
{
    blendThread = new BlendThread(images, lensParams, options, outputPath, sourceFiles.value(0));
    blendThread->setTablesGate(&tablesReady);
    // One core for the widget's life: the next job reuses its lens tables
    // and buffers.
    if (!stitcher) {
        std::array<LensParameters, 4> lenses{};
        std::array<CalibrationSize, 4> sizes{};
        stitcher = std::make_shared<qp::Stitcher>(lenses, sizes);
    }
    blendThread->setStitcher(stitcher);
    // The photos go with the job, which frees them once they are expanded.
    blendThread->adoptImages();
    for (QImage*& image : images)
        image = nullptr;
    QPointer<CPUTabWidget> self(this);
    blendThread->setProgressHandler([self](int v) {
        if (self)
            self->SetCurrentProgress(v);
    });
    // Connected before the start: a job can fail inside run() already.
    connect(blendThread, &BlendThread::task_finished, this, &CPUTabWidget::stitch_task_finished);
    connect(blendThread, &BlendThread::task_failed, this, &CPUTabWidget::stitch_task_failed);
    blendThread->start(QThread::InheritPriority);
}

void CPUTabWidget::DelayDeleteImageThread()
{
    for (ImageLoadThread*& loader : imageLoaders) {
        delete loader;
        loader = nullptr;
    }
    imageLoaders.clear();
}

void CPUTabWidget::GenerateTable()
{
    // The start-up call is queued; a widget destroyed before its event loop
    // ran takes it in its destructor (with the loaders' photos) and must not
    // start a table writer that would outlive it and the application.
    if (destroying || tableThread)
        return;
    // Only the classic arithmetic reads the table files; a widget set to the
    // sharp stitch writes them when it is first asked for the classic one.
    if (options.arithmetic != qp::Arithmetic::Classic) {
        tablesDeferred = true;
        return;
    }
    tablesDeferred = false;
    tableThread = new GenerateTableThread(qp::toQString(options.planeTablePath), qp::toQString(options.sphereTablePath));
    // Opened on the writer's thread as it ends, so that a stitch waiting
    // for the files goes on without waiting for this thread's event loop.
    connect(tableThread, &QThread::finished, this, [this] { tablesReady.open(); }, Qt::DirectConnection);
    connect(tableThread, &QThread::finished, this, &CPUTabWidget::generate_table_finished);
    connect(tableThread, &QThread::finished, tableThread, &QObject::deleteLater);
    tableThread->start(QThread::InheritPriority);
}

void CPUTabWidget::generate_table_finished()
{
    tableThread = nullptr;
}

// Both ends of a job: the job object goes, the widget takes the next one.
void CPUTabWidget::EndJob()
{
    if (blendThread)
        blendThread->deleteLater();
    if (progressDialog)
        progressDialog->hide();
    blendThread = nullptr;
    stitching = false;
}

void CPUTabWidget::stitch_task_finished()
{
    if (destroying)
        return; // the destructor deletes the job
    if (blendThread)
        lastExposure = blendThread->exposureEstimate();
    EndJob();
    emit success_save_image();
}

void CPUTabWidget::stitch_task_failed(int code, QString message)
{
    if (destroying)
        return; // the destructor deletes the job
    EndJob();
    static_assert(BlendThread::kStitchFailedCode == ERR_STITCH_FAILED && BlendThread::kOutputFailedCode == ERR_OUTPUT_FILE,
                  "the job's failure codes are the widget's");
    const ERR_NO err = code == ERR_OUTPUT_FILE ? ERR_OUTPUT_FILE : ERR_STITCH_FAILED;
    const QString text = err == ERR_OUTPUT_FILE ? tr("Output file could not be written") : tr("Stitching failed");
    RefuseInput(err, text, message);
}
