/*
 * Builds the main window of a four-lens panorama stitcher and drives one stitching job at a time.
 * The user supplies four photos (or a list file naming them), a calibration file, an output path
 * and options; startStitch checks them, pushes options and sources into the CPUTabWidget, and then
 * reads the calibration. The widget reports back through current_pos, error_inform and
 * success_save_image, and on success the written file is decoded on a worker thread and shown in a
 * PanoView tab. Three QFutureWatcher members run panorama loading, sample rendering and
 * calibration refining off the GUI thread, with busy_ gating new work. QSettings keeps folders and
 * options between runs.
 */
#include "MainWindow.h"
#include "finish/Output.h"

#include "PanoView.h"
#include "ViewKernel.h"

#include "io/VignettingFile.h"
#include "support/PhotoFile.h"
#include "support/SafeFile.h"
#include "io/NadirPatchFile.h"

#ifdef QPGUI_HAVE_SIM
#include "sim/Simulator.h"
#endif

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDir>
#include <QComboBox>
#include <QFileDialog>
#include <QSpinBox>
#include <QFileInfo>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QSettings>
#include <QSlider>
#include <QSplitter>
#include <QStandardPaths>
#include <QStatusBar>
#include <QUrl>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include <cstdlib>
#include <exception>
#include <new>

namespace {

// QT_TRANSLATE_NOOP only marks the text for the "MainWindow" translation context; browsePhoto
// translates it when used, through tr(kPhotoFilter).
const char* const kPhotoFilter =
    QT_TRANSLATE_NOOP("MainWindow", "Photos (*.jpg *.jpeg *.png *.tif *.tiff *.bmp);;All files (*)");
// The same photo suffixes as the filter above, used by browseFolder to pick files out of a folder.
const QStringList kPhotoPatterns = {"*.jpg", "*.jpeg", "*.png", "*.tif", "*.tiff", "*.bmp"};

// Turns a stitcher error code into one sentence for the user. A code with no case here falls
// through to the generic text with its number, so a code of 7 reads "Stitching stopped with error
// 7."
QString errorWords(CPUTabWidget::ERR_NO code)
{
    switch (code) {
    case CPUTabWidget::ERR_SOURCE_FILES:
        return MainWindow::tr("The photos were not accepted: four photo paths are needed.");
    case CPUTabWidget::ERR_PTS_LENS_COUNT:
        return MainWindow::tr("The calibration file does not describe four lenses.");
    case CPUTabWidget::ERR_PTS_FILE:
        return MainWindow::tr("The calibration file cannot be read or holds values that cannot work.");
    case CPUTabWidget::ERR_IMAGE_FILE:
        return MainWindow::tr("A photo is missing, cannot be decoded or differs in size from the others.");
    case CPUTabWidget::ERR_STITCH_FAILED:
        return MainWindow::tr("Stitching failed.");
    case CPUTabWidget::ERR_OUTPUT_FILE:
        return MainWindow::tr("The panorama could not be written.");
    }
    return MainWindow::tr("Stitching stopped with error %1.").arg(int(code));
}

// The folder a file dialog should open in: the field's folder when it names
// one that exists, else the remembered one.
QString startFolder(const QString& field, const QString& remembered)
{
    // An empty field goes straight to the remembered folder. A field naming a file that is gone
    // but whose folder exists still yields that folder, e.g. "/shots/a.jpg" gives "/shots".
    if (!field.isEmpty()) {
        const QFileInfo info(field);
        if (info.absoluteDir().exists())
            return info.absolutePath();
    }
    return remembered;
}

} // namespace

// The icon is embedded in this (static) library: its resources are registered
// by name, outside any namespace.
QIcon MainWindow::programIcon()
{
    // Named after the resource file, so the embedded icon PNGs are available before they are
    // loaded below.
    Q_INIT_RESOURCE(quadpano_gui);
    QIcon icon;
    // Three sizes are added so that QIcon can pick the closest one wherever the icon is drawn.
    for (int size : {48, 128, 256})
        icon.addFile(QStringLiteral(":/icons/quadpano-gui-%1.png").arg(size), QSize(size, size));
    return icon;
}

// The order matters: buildUi creates the widgets and buildMenu creates the actions, and
// loadSettings then writes remembered values into both, so it has to come last.
MainWindow::MainWindow(QWidget* parent)
    : QMainWindow(parent)
{
    setObjectName(QStringLiteral("mainWindow"));
    setWindowTitle(tr("quadpano"));
    setWindowIcon(programIcon());
    buildUi();
    buildMenu();
    loadSettings();
    resize(1320, 780);

    // The widget's warnings go to the status bar instead of blocking message
    // boxes; every refusal also arrives as error_inform and is shown in full there.
    QPointer<MainWindow> self(this);
    // The handler is set on the class, not on this object, so it is process-wide. The QPointer
    // turns a message arriving after the window is gone into a no-op, and the destructor also
    // clears the handler.
    CPUTabWidget::setMessageHandler([self](const QString&, const QString& text) {
        if (self)
            self->showStatus(text);
    });

    // These connections can only be made after buildUi, since stitcher_ is created there.
    connect(stitcher_, &CPUTabWidget::current_pos, this, &MainWindow::onProgress);
    connect(stitcher_, &CPUTabWidget::error_inform, this, &MainWindow::onError);
    connect(stitcher_, &CPUTabWidget::success_save_image, this, &MainWindow::onSuccess);
    // Each watcher's finished signal is delivered on the GUI thread, where its handler reads
    // result() and updates widgets.
    connect(&panoramaLoader_, &QFutureWatcher<LoadedPanorama>::finished, this, &MainWindow::onPanoramaLoaded);
    connect(&sampleRenderer_, &QFutureWatcher<SampleResult>::finished, this, &MainWindow::onSampleRendered);
    connect(&refiner_, &QFutureWatcher<qp::RefineJobResult>::finished, this, &MainWindow::onRefined);
    showStatus(tr("Choose the four photos, the calibration file and the output, then press Stitch."));
}

MainWindow::~MainWindow()
{
    // Cleared first, so no stitcher message reaches a window that is being torn down.
    CPUTabWidget::setMessageHandler(nullptr);
    // Background work holds no pointer into the window, but its results are
    // delivered here: let it end first.
    panoramaLoader_.waitForFinished();
    // The three watchers are waited on one after another; each only blocks if its job is still
    // running.
    sampleRenderer_.waitForFinished();
    refiner_.waitForFinished();
}

void MainWindow::buildUi()
{
    // Inputs, top to bottom in the order a photographer fills them in.
    QWidget* panel = new QWidget();
    panel->setObjectName(QStringLiteral("inputPanel"));
    QVBoxLayout* panelLayout = new QVBoxLayout(panel);

    QGroupBox* photosBox = new QGroupBox(tr("Photos"));
    QVBoxLayout* photosLayout = new QVBoxLayout(photosBox);
    // Four-photo mode is the default. Together with listMode_ in the exclusive button group below,
    // exactly one source mode is chosen, and validateInputs, startStitch and refineFromMenu branch
    // on listMode_.
    fourPhotosMode_ = new QRadioButton(tr("Four photos, lens 0 to lens 3"));
    fourPhotosMode_->setObjectName(QStringLiteral("fourPhotosMode"));
    fourPhotosMode_->setChecked(true);
    photosLayout->addWidget(fourPhotosMode_);
    QFormLayout* photoForm = new QFormLayout();
    for (int i = 0; i < 4; ++i) {
        QHBoxLayout* row = new QHBoxLayout();
        // photoEdits_ is indexed by lens number 0 to 3, and that order decides which photo is
        // handed to which lens in SetSourceFiles.
        photoEdits_[i] = new QLineEdit();
        photoEdits_[i]->setObjectName(QStringLiteral("photo%1").arg(i));
        photoEdits_[i]->setPlaceholderText(tr("photo of lens %1").arg(i));
        QPushButton* browse = new QPushButton(tr("…"));
        browse->setObjectName(QStringLiteral("browsePhoto%1").arg(i));
        browse->setToolTip(tr("Choose the photo of lens %1").arg(i));
        row->addWidget(photoEdits_[i], 1);
        row->addWidget(browse);
        photoForm->addRow(tr("Lens %1").arg(i), row);
        // i is captured by value, so each button browses for its own lens.
        connect(browse, &QPushButton::clicked, this, [this, i] { browsePhoto(i); });
        // textEdited fires only when the user types, not on setText, so filling the fields from
        // settings, a folder or the sample does not switch the mode by itself.
        connect(photoEdits_[i], &QLineEdit::textEdited, this, [this] { fourPhotosMode_->setChecked(true); });
    }
    photosLayout->addLayout(photoForm);
    QPushButton* folderButton = new QPushButton(tr("From a folder of four photos…"));
    folderButton->setObjectName(QStringLiteral("browseFolder"));
    folderButton->setToolTip(tr("Takes the folder's four photos in name order as lens 0 to lens 3"));
    connect(folderButton, &QPushButton::clicked, this, &MainWindow::browseFolder);
    photosLayout->addWidget(folderButton);

    listMode_ = new QRadioButton(tr("Source list file (four paths separated by ';')"));
    listMode_->setObjectName(QStringLiteral("listMode"));
    photosLayout->addWidget(listMode_);
    QHBoxLayout* listRow = new QHBoxLayout();
    listEdit_ = new QLineEdit();
    listEdit_->setObjectName(QStringLiteral("sourceList"));
    QPushButton* listBrowse = new QPushButton(tr("…"));
    listBrowse->setObjectName(QStringLiteral("browseSourceList"));
    listRow->addWidget(listEdit_, 1);
    listRow->addWidget(listBrowse);
    photosLayout->addLayout(listRow);
    connect(listBrowse, &QPushButton::clicked, this, &MainWindow::browseSourceList);
    connect(listEdit_, &QLineEdit::textEdited, this, [this] { listMode_->setChecked(true); });
    // The group is exclusive by default and is parented to the group box, which owns it.
    QButtonGroup* modes = new QButtonGroup(photosBox);
    modes->addButton(fourPhotosMode_);
    modes->addButton(listMode_);
    panelLayout->addWidget(photosBox);

    QGroupBox* filesBox = new QGroupBox(tr("Calibration and output"));
    QFormLayout* filesForm = new QFormLayout(filesBox);
    QHBoxLayout* calibRow = new QHBoxLayout();
    calibrationEdit_ = new QLineEdit();
    calibrationEdit_->setObjectName(QStringLiteral("calibration"));
    calibrationEdit_->setPlaceholderText(tr("the camera's calibration file"));
    QPushButton* calibBrowse = new QPushButton(tr("…"));
    calibBrowse->setObjectName(QStringLiteral("browseCalibration"));
    calibRow->addWidget(calibrationEdit_, 1);
    calibRow->addWidget(calibBrowse);
    filesForm->addRow(tr("Calibration"), calibRow);
    connect(calibBrowse, &QPushButton::clicked, this, &MainWindow::browseCalibration);
    QHBoxLayout* outRow = new QHBoxLayout();
    outputEdit_ = new QLineEdit();
    outputEdit_->setObjectName(QStringLiteral("output"));
    outputEdit_->setPlaceholderText(tr("where the panorama is saved (JPEG or TIFF)"));
    QPushButton* outBrowse = new QPushButton(tr("…"));
    outBrowse->setObjectName(QStringLiteral("browseOutput"));
    outRow->addWidget(outputEdit_, 1);
    outRow->addWidget(outBrowse);
    filesForm->addRow(tr("Output"), outRow);
    connect(outBrowse, &QPushButton::clicked, this, &MainWindow::browseOutput);
    // The file's size, a JPEG's quality and a TIFF's depth; what the chosen
    // type does not use is greyed out.
    sizeCombo_ = new QComboBox();
    sizeCombo_->setObjectName(QStringLiteral("outputSize"));
    // The full-size entry stores an invalid QSize. outputChoice turns that into 0 × 0, and
    // loadSettings' default of QSize() finds this entry again.
    sizeCombo_->addItem(tr("8000 × 4000 (full)"), QSize());
    for (const QSize& size : {QSize(6000, 3000), QSize(4096, 2048), QSize(2048, 1024)})
        sizeCombo_->addItem(QStringLiteral("%1 × %2").arg(size.width()).arg(size.height()), size);
    filesForm->addRow(tr("Size"), sizeCombo_);
    qualitySpin_ = new QSpinBox();
    qualitySpin_->setObjectName(QStringLiteral("outputQuality"));
    qualitySpin_->setRange(1, 100);
    qualitySpin_->setValue(95);
    filesForm->addRow(tr("JPEG quality"), qualitySpin_);
    depthCombo_ = new QComboBox();
    depthCombo_->setObjectName(QStringLiteral("outputDepth"));
    // The item data (8 or 16) is what outputChoice returns as the depth and what saveSettings
    // stores.
    depthCombo_->addItem(tr("8 bits per channel"), 8);
    depthCombo_->addItem(tr("16 bits per channel"), 16);
    filesForm->addRow(tr("TIFF depth"), depthCombo_);
    // textChanged, unlike textEdited, also fires on setText, so a loaded or browsed output path
    // greys out the right controls. The call below sets the state for the still-empty field.
    connect(outputEdit_, &QLineEdit::textChanged, this, &MainWindow::updateOutputControls);
    updateOutputControls();
    panelLayout->addWidget(filesBox);

    QGroupBox* optionsBox = new QGroupBox(tr("Options"));
    QFormLayout* optionsForm = new QFormLayout(optionsBox);
    gyroCheck_ = new QCheckBox(tr("Level with the camera's gyro record"));
    gyroCheck_->setObjectName(QStringLiteral("gyro"));
    optionsForm->addRow(gyroCheck_);
    QHBoxLayout* satRow = new QHBoxLayout();
    // Hundredths: -1.00 (grey) to +0.99.
    saturationSlider_ = new QSlider(Qt::Horizontal);
    saturationSlider_->setObjectName(QStringLiteral("saturation"));
    // saturationValue divides the slider value by 100, so -35 becomes -0.35 and 99 becomes +0.99.
    saturationSlider_->setRange(-100, 99);
    saturationSlider_->setPageStep(10);
    saturationSlider_->setValue(0);
    saturationLabel_ = new QLabel();
    saturationLabel_->setMinimumWidth(40);
    satRow->addWidget(saturationSlider_, 1);
    satRow->addWidget(saturationLabel_);
    optionsForm->addRow(tr("Saturation"), satRow);
    connect(saturationSlider_, &QSlider::valueChanged, this, &MainWindow::updateSaturationLabel);
    updateSaturationLabel();
    QHBoxLayout* nadirRow = new QHBoxLayout();
    nadirEdit_ = new QLineEdit();
    nadirEdit_->setObjectName(QStringLiteral("nadirPatch"));
    nadirEdit_->setPlaceholderText(tr("none; an image, or a colour such as #303030"));
    nadirSize_ = new QDoubleSpinBox();
    nadirSize_->setObjectName(QStringLiteral("nadirSize"));
    // Whole degrees from 1 to 179, passed to readNadirPatch as the patch size.
    nadirSize_->setRange(1.0, 179.0);
    nadirSize_->setDecimals(0);
    nadirSize_->setSuffix(QStringLiteral("°"));
    nadirSize_->setValue(qp::kDefaultNadirSizeDegrees);
    nadirRow->addWidget(nadirEdit_, 1);
    nadirRow->addWidget(nadirSize_);
    optionsForm->addRow(tr("Nadir patch"), nadirRow);
    panelLayout->addWidget(optionsBox);

    stitchButton_ = new QPushButton(tr("Stitch"));
    stitchButton_->setObjectName(QStringLiteral("stitchButton"));
    // As the default button, Stitch is pressed by Enter.
    stitchButton_->setDefault(true);
    stitchButton_->setMinimumHeight(36);
    connect(stitchButton_, &QPushButton::clicked, this, &MainWindow::startStitch);
    panelLayout->addWidget(stitchButton_);
    progress_ = new QProgressBar();
    progress_->setObjectName(QStringLiteral("progress"));
    // Percent mode. Sample rendering and refining switch this to 0, 0 (an indeterminate bar), and
    // their handlers restore it.
    progress_->setRange(0, 100);
    progress_->setValue(0);
    panelLayout->addWidget(progress_);
    panelLayout->addStretch(1);

    // The scroll area keeps every input reachable on a short screen; the panel is at least 360
    // pixels wide.
    QScrollArea* panelScroll = new QScrollArea();
    panelScroll->setWidget(panel);
    panelScroll->setWidgetResizable(true);
    panelScroll->setMinimumWidth(360);
    panelScroll->setFrameShape(QFrame::NoFrame);

    // The stitcher's own tab shows the photos; a second tab shows the result.
    stitcher_ = new CPUTabWidget();
    stitcher_->setObjectName(QStringLiteral("stitcher"));
    // Our own window stitches sharp (the widget's default stays the classic
    // arithmetic): said before the widget's start-up, so that it never
    // writes the classic table files, which only the classic stitch reads.
    stitcher_->SetResampling(qp::Resampling::Cubic);
    // The panorama page is added as an extra tab of the stitcher widget; onPanoramaLoaded switches
    // to it.
    viewPage_ = new QWidget();
    viewPage_->setObjectName(QStringLiteral("viewPage"));
    QVBoxLayout* viewLayout = new QVBoxLayout(viewPage_);
    view_ = new PanoView();
    viewLayout->addWidget(view_, 1);
    QHBoxLayout* viewBar = new QHBoxLayout();
    viewPath_ = new QLabel(tr("Drag to look around, wheel to zoom."));
    viewPath_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    openFolderButton_ = new QPushButton(tr("Open folder"));
    openFolderButton_->setObjectName(QStringLiteral("openFolder"));
    openFolderButton_->setEnabled(false);
    QPushButton* resetView = new QPushButton(tr("Look ahead"));
    resetView->setObjectName(QStringLiteral("resetView"));
    viewBar->addWidget(viewPath_, 1);
    viewBar->addWidget(resetView);
    viewBar->addWidget(openFolderButton_);
    viewLayout->addLayout(viewBar);
    connect(openFolderButton_, &QPushButton::clicked, this, &MainWindow::openOutputFolder);
    // This is the same default ViewAngles that onPanoramaLoaded applies to every newly shown
    // panorama.
    connect(resetView, &QPushButton::clicked, this, [this] { view_->setAngles(qpgui::ViewAngles()); });
    stitcher_->addTab(viewPage_, tr("Panorama"));

    QSplitter* splitter = new QSplitter(Qt::Horizontal);
    splitter->addWidget(panelScroll);
    splitter->addWidget(stitcher_);
    // The input panel keeps its width, and the stitcher tabs take any extra space.
    splitter->setStretchFactor(0, 0);
    splitter->setStretchFactor(1, 1);
    splitter->setChildrenCollapsible(false);
    setCentralWidget(splitter);

    // Errors stay on screen without blocking the window (or a test driving it).
    errorDialog_ = new QMessageBox(QMessageBox::Warning, tr("quadpano"), QString(), QMessageBox::Ok, this);
    errorDialog_->setObjectName(QStringLiteral("errorDialog"));
    errorDialog_->setWindowModality(Qt::NonModal);
    errorDialog_->setModal(false);

    statusBar()->setObjectName(QStringLiteral("statusBar"));
}

void MainWindow::buildMenu()
{
    QMenu* file = menuBar()->addMenu(tr("&File"));
    // These two actions are kept as members so that setBusy can disable them. Quit and Refine are
    // not; refineFromMenu checks busy_ itself.
    openPanoramaAction_ = file->addAction(tr("&Open panorama…"), this, &MainWindow::openPanoramaFromMenu);
    openPanoramaAction_->setObjectName(QStringLiteral("openPanorama"));
    openPanoramaAction_->setShortcut(QKeySequence::Open);
    openPanoramaAction_->setToolTip(tr("Shows an existing equirectangular panorama to look around in"));
    sampleAction_ = file->addAction(tr("Open &sample"), this, &MainWindow::openSampleFromMenu);
    sampleAction_->setObjectName(QStringLiteral("openSample"));
    sampleAction_->setToolTip(tr("Renders the built-in sample rig and fills in every path"));
#ifndef QPGUI_HAVE_SIM
    // Without the simulator the sample stays disabled, and setBusy keeps it that way.
    sampleAction_->setEnabled(false);
#endif
    file->addSeparator();
    // Quit goes through close, so closeEvent's busy question and saveSettings apply to it as well.
    QAction* quit = file->addAction(tr("&Quit"), this, &QWidget::close);
    quit->setShortcut(QKeySequence::Quit);
    QMenu* tools = menuBar()->addMenu(tr("&Tools"));
    QAction* refine = tools->addAction(tr("&Refine calibration…"), this, &MainWindow::refineFromMenu);
    refine->setObjectName(QStringLiteral("refineCalibration"));
    refine->setToolTip(tr("Corrects the calibration from the overlaps of the chosen photos"));
    QMenu* help = menuBar()->addMenu(tr("&Help"));
    // The version shown is whatever the application set through
    // QApplication::setApplicationVersion.
    help->addAction(tr("&About"), this, [this] {
        QMessageBox::about(this, tr("About quadpano"),
                           tr("<p><b>quadpano</b> %1</p>"
                              "<p>Stitches the four fisheye photos of a four-lens 360° camera into one "
                              "8000 × 4000 equirectangular panorama, on the CPU.</p>"
                              "<p>In the Panorama tab: drag to look around, use the wheel to zoom, "
                              "Home to look ahead again.</p>")
                               .arg(QApplication::applicationVersion()));
    });
}

void MainWindow::loadSettings()
{
    QSettings s;
    // Only the calibration path is restored in full. The photo and list paths are not restored,
    // just their folder for the file dialogs.
    calibrationEdit_->setText(s.value(QStringLiteral("paths/calibration")).toString());
    const QString outputFolder = s.value(QStringLiteral("folders/output")).toString();
    // Only the output folder is stored, so the field is rebuilt as that folder plus pano.jpg.
    if (!outputFolder.isEmpty())
        outputEdit_->setText(QDir(outputFolder).filePath(QStringLiteral("pano.jpg")));
    gyroCheck_->setChecked(s.value(QStringLiteral("options/gyro"), false).toBool());
    saturationSlider_->setValue(s.value(QStringLiteral("options/saturation"), 0).toInt());
    nadirEdit_->setText(s.value(QStringLiteral("options/nadirPatch")).toString());
    nadirSize_->setValue(s.value(QStringLiteral("options/nadirSize"), qp::kDefaultNadirSizeDegrees).toDouble());
    qualitySpin_->setValue(s.value(QStringLiteral("options/quality"), 95).toInt());
    // findData returns -1 for a stored value that matches no entry, such as a size no longer
    // offered. qMax turns that into entry 0, the full size, and the same applies to depth, where
    // entry 0 is 8 bits.
    sizeCombo_->setCurrentIndex(qMax(0, sizeCombo_->findData(s.value(QStringLiteral("options/size"), QSize()).toSize())));
    depthCombo_->setCurrentIndex(qMax(0, depthCombo_->findData(s.value(QStringLiteral("options/depth"), 8).toInt())));
    // Any stored value other than "list", including none, leaves the default four-photo mode.
    if (s.value(QStringLiteral("options/sourceMode")).toString() == QLatin1String("list"))
        listMode_->setChecked(true);
}

void MainWindow::saveSettings() const
{
    QSettings s;
    const QString calibration = calibrationEdit_->text().trimmed();
    // Empty fields leave the earlier stored values in place rather than clearing them.
    if (!calibration.isEmpty()) {
        s.setValue(QStringLiteral("paths/calibration"), QFileInfo(calibration).absoluteFilePath());
        s.setValue(QStringLiteral("folders/calibration"), QFileInfo(calibration).absolutePath());
    }
    const QString output = outputEdit_->text().trimmed();
    if (!output.isEmpty())
        s.setValue(QStringLiteral("folders/output"), QFileInfo(output).absolutePath());
    // In list mode the list file's folder is remembered; otherwise lens 0's folder is.
    const QString photo = listMode_->isChecked() ? listEdit_->text().trimmed() : photoEdits_[0]->text().trimmed();
    if (!photo.isEmpty())
        s.setValue(QStringLiteral("folders/photos"), QFileInfo(photo).absolutePath());
    s.setValue(QStringLiteral("options/gyro"), gyroCheck_->isChecked());
    s.setValue(QStringLiteral("options/saturation"), saturationSlider_->value());
    // The nadir text is stored as typed, untrimmed, and restored the same way.
    s.setValue(QStringLiteral("options/nadirPatch"), nadirEdit_->text());
    s.setValue(QStringLiteral("options/nadirSize"), nadirSize_->value());
    s.setValue(QStringLiteral("options/quality"), qualitySpin_->value());
    s.setValue(QStringLiteral("options/size"), sizeCombo_->currentData().toSize());
    s.setValue(QStringLiteral("options/depth"), depthCombo_->currentData().toInt());
    s.setValue(QStringLiteral("options/sourceMode"), listMode_->isChecked() ? "list" : "photos");
}

void MainWindow::updateSaturationLabel()
{
    // %+.2f always shows the sign: 0 gives "+0.00" and -100 gives "-1.00".
    saturationLabel_->setText(QString::asprintf("%+.2f", saturationValue()));
}

float MainWindow::saturationValue() const
{
    // The division is done in double and then narrowed to float, which is what the stitcher's
    // Saturation takes.
    return static_cast<float>(saturationSlider_->value() / 100.0);
}

void MainWindow::setBusy(bool busy)
{
    // busy_ is checked by startStitch, openPanorama, renderSample, refineFromMenu and closeEvent,
    // so it covers stitching, sample rendering and refining alike.
    busy_ = busy;
    stitchButton_->setEnabled(!busy);
    openPanoramaAction_->setEnabled(!busy);
    // The null check lets setBusy run even before buildMenu has created the action.
    if (sampleAction_)
#ifdef QPGUI_HAVE_SIM
        sampleAction_->setEnabled(!busy);
#else
        sampleAction_->setEnabled(false);
#endif
}

void MainWindow::showStatus(const QString& text)
{
    statusBar()->showMessage(text);
}

void MainWindow::showError(const QString& text)
{
    // lastError_ keeps the full multi-line text, while the status bar only gets a flattened copy.
    lastError_ = text;
    // The status bar holds one line.
    showStatus(QString(text).replace(QLatin1Char('\n'), QStringLiteral(" — ")));
    errorDialog_->setText(text);
    // raise after show brings forward a dialog that was left open behind the window; the dialog is
    // non-modal, so the window stays usable.
    errorDialog_->show();
    errorDialog_->raise();
}

// Returns an empty string when everything is acceptable, or else the first problem found. In
// four-photo mode it appends the four absolute photo paths to *photos, so callers pass an empty
// list; in list mode *photos is left untouched.
QString MainWindow::validateInputs(QStringList* photos) const
{
    if (listMode_->isChecked()) {
        const QString list = listEdit_->text().trimmed();
        if (list.isEmpty())
            return tr("Choose the source list file, or switch to four photos.");
        if (!QFileInfo(list).isFile())
            return tr("The source list file %1 does not exist.").arg(QDir::toNativeSeparators(list));
    } else {
        QStringList missing;
        for (int i = 0; i < 4; ++i) {
            const QString path = photoEdits_[i]->text().trimmed();
            // An empty field stops at once, but photos that do not exist are collected, so a
            // single message lists every missing one.
            if (path.isEmpty())
                return tr("Choose the photo of lens %1.").arg(i);
            if (!QFileInfo(path).isFile())
                missing << QDir::toNativeSeparators(path);
            photos->append(QFileInfo(path).absoluteFilePath());
        }
        if (!missing.isEmpty())
            return tr("These photos do not exist: %1").arg(missing.join(QStringLiteral(", ")));
    }
    const QString calibration = calibrationEdit_->text().trimmed();
    if (calibration.isEmpty())
        return tr("Choose the calibration file.");
    if (!QFileInfo(calibration).isFile())
        return tr("The calibration file %1 does not exist.").arg(QDir::toNativeSeparators(calibration));
    const QString output = outputEdit_->text().trimmed();
    if (output.isEmpty())
        return tr("Choose where to save the panorama.");
    const QFileInfo outInfo(output);
    // A folder given as output gets its own message before the check on the containing folder.
    if (outInfo.isDir())
        return tr("The output %1 is a folder; give a file name.").arg(QDir::toNativeSeparators(output));
    if (!outInfo.absoluteDir().exists())
        return tr("The output folder %1 does not exist.").arg(QDir::toNativeSeparators(outInfo.absolutePath()));
    const OutputChoice file = outputChoice();
    // The remaining checks on the output file and its options are left to outputOptionsProblem;
    // whatever it returns becomes the result, and callers treat an empty string as no problem.
    return qp::outputOptionsProblem(output, file.quality, file.size.width(), file.size.height(), file.depth);
}

void MainWindow::startStitch()
{
    // Only one job at a time; the button is also disabled while busy.
    if (busy_)
        return;
    lastError_.clear();
    // An old error is cleared and its dialog hidden, so it does not stand beside the new run.
    errorDialog_->hide();
    QStringList photos;
    const QString problem = validateInputs(&photos);
    if (!problem.isEmpty()) {
        showError(problem);
        return;
    }
    // Settings are saved only once the inputs pass, so rejected input never overwrites the
    // remembered folders.
    saveSettings();
    setBusy(true);
    progress_->setRange(0, 100);
    progress_->setValue(0);
    // The absolute output path is captured now, so onSuccess reports and opens this job's file
    // even if the field is edited during the run.
    pendingOutput_ = QFileInfo(outputEdit_->text().trimmed()).absoluteFilePath();
    showStatus(tr("Stitching…"));
    jobTimer_.start();

    // The widget reads the options when the job starts, so they come first;
    // the calibration read starts the job.
    stitcher_->Set_Output_File(pendingOutput_);
    stitcher_->SetGyro(gyroCheck_->isChecked());
    stitcher_->Saturation(saturationValue());
    // Cubic resampling is set again for each job, in addition to the setting made in buildUi.
    stitcher_->SetResampling(qp::Resampling::Cubic);
    const OutputChoice file = outputChoice();
    stitcher_->SetOutputQuality(file.quality);
    stitcher_->SetOutputSize(file.size.width(), file.size.height());
    stitcher_->SetOutputDepth(file.depth);
    // A camera's fall-off kept beside its calibration is used as it is.
    const QString calibration = QFileInfo(calibrationEdit_->text().trimmed()).absoluteFilePath();
    qp::ExposureOptions exposure;
    // The sidecar's path is derived from the calibration path. If no such file exists, the default
    // ExposureOptions are used; if it exists but cannot be read, the job is refused.
    const QString sidecar = qp::vignettingSidecarPath(calibration);
    if (QFileInfo::exists(sidecar)) {
        QString why;
        if (!qp::readVignettingFile(sidecar, exposure.fixed, &why)) {
            // Every refusal after setBusy(true) must undo busy and emit stitchEnded(false), so
            // listeners hear about every outcome of a started stitch.
            setBusy(false);
            showError(why);
            emit stitchEnded(false);
            return;
        }
        exposure.fixedVignetting = true;
    }
    stitcher_->SetExposureOptions(exposure);
    qp::NadirPatch nadir;
    const QString nadirSpec = nadirEdit_->text().trimmed();
    QString nadirProblem;
    // An empty nadir field skips reading and passes a default NadirPatch; otherwise the text and
    // the size in degrees are read into nadir.
    if (!nadirSpec.isEmpty() && !qp::readNadirPatch(nadirSpec, nadirSize_->value(), &nadir, &nadirProblem)) {
        setBusy(false);
        showError(nadirProblem);
        emit stitchEnded(false);
        return;
    }
    stitcher_->SetNadirPatch(nadir);
    if (listMode_->isChecked()) {
        const QString list = QFileInfo(listEdit_->text().trimmed()).absoluteFilePath();
        // This reads the list itself; the list's path was only checked for existence in
        // validateInputs.
        if (!stitcher_->ReadSourceInfomation(list)) {
            setBusy(false);
            showError(tr("The source list file %1 cannot be read or does not name exactly four photos "
                         "separated by ';'.")
                          .arg(QDir::toNativeSeparators(list)));
            emit stitchEnded(false);
            return;
        }
    } else {
        // photos holds exactly four entries here, one appended per lens by validateInputs in
        // four-photo mode.
        stitcher_->SetSourceFiles(photos[0], photos[1], photos[2], photos[3]);
    }
    // Errors found while reading arrive through error_inform, possibly before this returns.
    stitcher_->Read_PTS_File(calibration);
}

void MainWindow::onProgress(int value)
{
    // The range is reset to percent mode before the value is set.
    progress_->setRange(0, 100);
    // The bar is clamped to 0 to 100, e.g. 120 shows as 100, while the status text shows the value
    // as received.
    progress_->setValue(qBound(0, value, 100));
    showStatus(tr("Stitching… %1%").arg(value));
}

void MainWindow::onError(CPUTabWidget::ERR_NO code)
{
    setBusy(false);
    QString text = errorWords(code);
    // The widget's own detail, when there is any, goes on a second line, which showError flattens
    // for the status bar.
    const QString detail = stitcher_->LastErrorMessage();
    if (!detail.isEmpty())
        text += QLatin1Char('\n') + detail;
    showError(text);
    emit stitchEnded(false);
}

void MainWindow::onSuccess()
{
    setBusy(false);
    progress_->setValue(100);
    lastPanorama_ = pendingOutput_;
    // Milliseconds become seconds with one decimal, e.g. 12345 ms shows as "12.3 s". A timer that
    // was never started gives 0.0.
    const double seconds = jobTimer_.isValid() ? jobTimer_.elapsed() / 1000.0 : 0.0;
    showStatus(tr("Saved %1 in %2 s; opening the view…")
                   .arg(QDir::toNativeSeparators(lastPanorama_))
                   .arg(seconds, 0, 'f', 1));
    // stitchEnded(true) is emitted before the view is loaded; panoramaShown follows later from
    // onPanoramaLoaded.
    emit stitchEnded(true);

    // The flag only picks the status wording in onPanoramaLoaded.
    loadingStitched_ = true;
    loadPanorama(lastPanorama_);
}

void MainWindow::openPanorama(const QString& path)
{
    if (busy_)
        return;
    errorDialog_->hide();
    lastError_.clear();
    const QFileInfo info(path);
    // Only existence is checked here; decoding and the 2:1 shape are checked on the worker thread.
    if (!info.isFile()) {
        showError(tr("The panorama %1 does not exist.").arg(QDir::toNativeSeparators(path)));
        return;
    }
    showStatus(tr("Opening %1…").arg(QDir::toNativeSeparators(info.absoluteFilePath())));
    loadingStitched_ = false;
    loadPanorama(info.absoluteFilePath());
}

void MainWindow::loadPanorama(const QString& path)
{
    // The path is noted on the GUI thread. onPanoramaLoaded copies it to viewedPanorama_ only on
    // success, so a failed load keeps the previous view and path.
    loadingPanorama_ = path;
    // Decoding 8000 x 4000 takes a while: off the GUI thread, with the preview copy.
    panoramaLoader_.setFuture(QtConcurrent::run([path]() {
        LoadedPanorama result;
        try {
            QImage image(path);
            if (image.isNull()) {
                // Qt reads no TIFF without its image-formats plugin; the
                // library's own reader does, 8 and 16 bits.
                QString ignored;
                // readPhoto returns an empty Mat on failure; its reason is dropped because the
                // common message below is used.
                const cv::Mat pixels = qp::readPhoto(path, &ignored);
                // The Mat's bytes are read as 32-bit pixels with the Mat's row step, and copy()
                // gives the QImage its own pixels before pixels goes out of scope.
                if (!pixels.empty())
                    image = QImage(pixels.data, pixels.cols, pixels.rows, static_cast<int>(pixels.step),
                                   QImage::Format_RGB32)
                                .copy();
            }
            if (image.isNull()) {
                result.error = MainWindow::tr("The panorama %1 cannot be opened for viewing.")
                                   .arg(QDir::toNativeSeparators(path));
                return result;
            }
            // The view wraps the picture round the sphere: only a 2:1
            // equirectangular picture (to a pixel in a hundred) looks right.
            if (std::abs(image.width() - 2 * image.height()) > image.width() / 100) {
                result.error = MainWindow::tr("%1 is %2 x %3 pixels, not an equirectangular panorama "
                                              "(twice as wide as high).")
                                   .arg(QDir::toNativeSeparators(path))
                                   .arg(image.width())
                                   .arg(image.height());
                return result;
            }
            result.full = image.convertToFormat(QImage::Format_RGB32);
            // The preview is the full image scaled down by a factor that previewFactor derives
            // from the width.
            result.preview = qpgui::downscaled(result.full, qpgui::previewFactor(result.full.width()));
        } catch (const std::exception& e) {
            // The result is reset so that no half-filled images are handed over; every
            // std::exception, including bad_alloc, gets the memory message.
            result = LoadedPanorama();
            result.error = MainWindow::tr("Not enough memory to show the panorama (%1).").arg(e.what());
        }
        return result;
    }));
}

void MainWindow::onPanoramaLoaded()
{
    // The watcher has finished, so result() returns at once.
    LoadedPanorama loaded = panoramaLoader_.result();
    if (!loaded.error.isEmpty()) {
        showError(loaded.error);
        return;
    }
    viewedPanorama_ = loadingPanorama_;
    view_->setPanorama(loaded.full, loaded.preview);
    // Every newly shown panorama starts at the default view angles.
    view_->setAngles(qpgui::ViewAngles());
    viewPath_->setText(QDir::toNativeSeparators(viewedPanorama_));
    openFolderButton_->setEnabled(true);
    stitcher_->setCurrentWidget(viewPage_);
    // Focus moves to the view so it receives key presses without a click first.
    view_->setFocus();
    const QString shown = QDir::toNativeSeparators(viewedPanorama_);
    showStatus(loadingStitched_ ? tr("Saved %1. Drag to look around, wheel to zoom.").arg(shown)
                                : tr("%1: drag to look around, wheel to zoom.").arg(shown));
    emit panoramaShown();
}

void MainWindow::openOutputFolder()
{
    // This opens the folder of the panorama being shown, not of the output field; the button is
    // enabled only after a successful view.
    if (viewedPanorama_.isEmpty())
        return;
    QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(viewedPanorama_).absolutePath()));
}

void MainWindow::openPanoramaFromMenu()
{
    QSettings s;
    // The start folder is the viewed panorama's folder if it exists, else the folder last used
    // here, else the output folder.
    const QString path = QFileDialog::getOpenFileName(
        this, tr("Open a panorama"),
        startFolder(viewedPanorama_, s.value(QStringLiteral("folders/panoramas"),
                                             s.value(QStringLiteral("folders/output"))).toString()),
        tr("Panoramas (*.jpg *.jpeg *.png *.tif *.tiff);;All files (*)"));
    if (path.isEmpty())
        return;
    // The folder is remembered only once a file has been chosen.
    s.setValue(QStringLiteral("folders/panoramas"), QFileInfo(path).absolutePath());
    openPanorama(path);
}

void MainWindow::browsePhoto(int lens)
{
    QSettings s;
    // Photos, source lists and photo folders all share the folders/photos key.
    const QString path = QFileDialog::getOpenFileName(
        this, tr("Photo of lens %1").arg(lens),
        startFolder(photoEdits_[lens]->text(), s.value(QStringLiteral("folders/photos")).toString()),
        tr(kPhotoFilter));
    if (path.isEmpty())
        return;
    photoEdits_[lens]->setText(path);
    fourPhotosMode_->setChecked(true);
    s.setValue(QStringLiteral("folders/photos"), QFileInfo(path).absolutePath());
}

void MainWindow::browseSourceList()
{
    QSettings s;
    const QString path = QFileDialog::getOpenFileName(
        this, tr("Source list file"),
        startFolder(listEdit_->text(), s.value(QStringLiteral("folders/photos")).toString()),
        tr("Text files (*.txt);;All files (*)"));
    if (path.isEmpty())
        return;
    listEdit_->setText(path);
    listMode_->setChecked(true);
    s.setValue(QStringLiteral("folders/photos"), QFileInfo(path).absolutePath());
}

void MainWindow::browseFolder()
{
    QSettings s;
    const QString folder = QFileDialog::getExistingDirectory(
        this, tr("Folder holding the four photos"), s.value(QStringLiteral("folders/photos")).toString());
    if (folder.isEmpty())
        return;
    // The folder is remembered even if it then turns out not to hold four photos.
    s.setValue(QStringLiteral("folders/photos"), folder);
    // Only readable files matching the photo suffixes are taken, sorted by name ignoring case. For
    // b.jpg, A.jpg, d.png and c.tif this gives A.jpg as lens 0, then b.jpg, c.tif and d.png.
    const QStringList names =
        QDir(folder).entryList(kPhotoPatterns, QDir::Files | QDir::Readable, QDir::Name | QDir::IgnoreCase);
    // Any other count, more or fewer, is refused and the fields are left as they were.
    if (names.size() != 4) {
        showError(tr("The folder %1 holds %2 photos; it must hold exactly four (taken in name order as "
                     "lens 0 to lens 3).")
                      .arg(QDir::toNativeSeparators(folder))
                      .arg(names.size()));
        return;
    }
    for (int i = 0; i < 4; ++i)
        photoEdits_[i]->setText(QDir(folder).filePath(names[i]));
    fourPhotosMode_->setChecked(true);
    showStatus(tr("Photos taken from %1.").arg(QDir::toNativeSeparators(folder)));
}

void MainWindow::browseCalibration()
{
    QSettings s;
    const QString path = QFileDialog::getOpenFileName(
        this, tr("Calibration file"),
        startFolder(calibrationEdit_->text(), s.value(QStringLiteral("folders/calibration")).toString()),
        tr("Calibration files (*.pts);;All files (*)"));
    if (path.isEmpty())
        return;
    calibrationEdit_->setText(path);
    s.setValue(QStringLiteral("folders/calibration"), QFileInfo(path).absolutePath());
}

void MainWindow::browseOutput()
{
    QSettings s;
    QString start = outputEdit_->text();
    // With an empty field, the dialog starts at pano.jpg in the remembered output folder, or in
    // the home folder.
    if (start.isEmpty())
        start = QDir(s.value(QStringLiteral("folders/output"), QDir::homePath()).toString())
                    .filePath(QStringLiteral("pano.jpg"));
    const QString jpeg = tr("JPEG pictures (*.jpg *.jpeg)");
    const QString tiff = tr("TIFF pictures, 8 or 16 bits (*.tif *.tiff)");
    // The filter is preselected from the start path's suffix, and the dialog writes the one
    // finally chosen back into filter.
    QString filter = isTiff(start) ? tiff : jpeg;
    QString path = QFileDialog::getSaveFileName(this, tr("Save the panorama as"), start, jpeg + QStringLiteral(";;") + tiff,
                                                &filter);
    if (path.isEmpty())
        return;
    const QString suffix = QFileInfo(path).suffix().toLower();
    // A suffix that does not match the chosen filter is appended to, not replaced. With the TIFF
    // filter, "pano.jpg" becomes "pano.jpg.tif"; with the JPEG filter, "pano.png" becomes
    // "pano.png.jpg".
    if (filter == tiff && !isTiff(path))
        path += QStringLiteral(".tif");
    else if (filter != tiff && suffix != QLatin1String("jpg") && suffix != QLatin1String("jpeg"))
        path += QStringLiteral(".jpg");
    outputEdit_->setText(path);
    s.setValue(QStringLiteral("folders/output"), QFileInfo(path).absolutePath());
}

bool MainWindow::isTiff(const QString& path)
{
    // The suffix is lowercased, so "A.TIF" counts. Only the last suffix is looked at:
    // "pano.tif.bak" is not a TIFF.
    const QString suffix = QFileInfo(path).suffix().toLower();
    return suffix == QLatin1String("tif") || suffix == QLatin1String("tiff");
}

MainWindow::OutputChoice MainWindow::outputChoice() const
{
    OutputChoice choice;
    const bool tiff = isTiff(outputEdit_->text().trimmed());
    // The quality is -1 for TIFF, and the depth is always 8 for JPEG whatever the combo shows. For
    // example, "out.tiff" with 16 bits and the 4096 entry gives -1, 4096 × 2048 and 16.
    choice.quality = tiff ? -1 : qualitySpin_->value();
    choice.size = sizeCombo_->currentData().toSize();
    if (!choice.size.isValid())
        choice.size = QSize(0, 0); // the full size
    choice.depth = tiff ? depthCombo_->currentData().toInt() : 8;
    return choice;
}

void MainWindow::updateOutputControls()
{
    const bool tiff = isTiff(outputEdit_->text().trimmed());
    // Only the control the chosen file type uses stays enabled.
    qualitySpin_->setEnabled(!tiff);
    depthCombo_->setEnabled(tiff);
}

void MainWindow::useSampleFolder(const QString& folder)
{
    const QDir dir(folder);
    // Fixed names inside the sample folder; nothing is checked here, and validateInputs checks the
    // files when stitching.
    for (int i = 0; i < 4; ++i)
        photoEdits_[i]->setText(dir.filePath(QStringLiteral("lens%1.jpg").arg(i)));
    // The list field is filled too, but four-photo mode is selected.
    listEdit_->setText(dir.filePath(QStringLiteral("sources.txt")));
    fourPhotosMode_->setChecked(true);
    calibrationEdit_->setText(dir.filePath(QStringLiteral("rig.pts")));
    outputEdit_->setText(dir.filePath(QStringLiteral("pano.jpg")));
}

void MainWindow::openSampleFromMenu()
{
    // A per-user folder, not the shared temporary one.
    const QString base = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    // An empty path means Qt found no writable location for this application's data.
    if (base.isEmpty()) {
        showError(tr("There is no folder for the sample."));
        return;
    }
    renderSample(QDir(base).filePath(QStringLiteral("sample")));
}

void MainWindow::renderSample(const QString& folder)
{
#ifdef QPGUI_HAVE_SIM
    // Returns quietly if another job is running or the sample renderer has not finished.
    if (busy_ || sampleRenderer_.isRunning())
        return;
    setBusy(true);
    progress_->setRange(0, 0); // busy indicator: the renderer reports no progress
    showStatus(tr("Rendering the sample rig into %1…").arg(QDir::toNativeSeparators(folder)));
    // The folder travels in the result, so onSampleRendered uses the folder that was rendered.
    // Exceptions become a failed result, so the watcher always finishes with one.
    sampleRenderer_.setFuture(QtConcurrent::run([folder]() {
        SampleResult result;
        result.folder = folder;
        try {
            QString why;
            result.ok = qpsim::renderRig(qpsim::RigOptions(), folder, &why);
            result.error = why;
        } catch (const std::exception& e) {
            result.ok = false;
            result.error = QString::fromLocal8Bit(e.what());
        }
        return result;
    }));
#else
    showError(tr("This build has no sample rig (%1).").arg(folder));
    // Without the simulator the failure is reported at once, and sampleReady is still emitted so a
    // waiting caller hears about it.
    emit sampleReady(false);
#endif
}

void MainWindow::onSampleRendered()
{
    const SampleResult result = sampleRenderer_.result();
    setBusy(false);
    // The indeterminate bar from renderSample goes back to percent mode at 0.
    progress_->setRange(0, 100);
    progress_->setValue(0);
    if (!result.ok) {
        showError(tr("The sample could not be rendered: %1").arg(result.error));
        emit sampleReady(false);
        return;
    }
    useSampleFolder(result.folder);
    showStatus(tr("Sample rig ready in %1: press Stitch.").arg(QDir::toNativeSeparators(result.folder)));
    emit sampleReady(true);
}

void MainWindow::refineFromMenu()
{
    if (busy_ || refiner_.isRunning())
        return;
    QStringList photos;
    // Refining asks for the same valid inputs as a stitch, the output included.
    const QString problem = validateInputs(&photos);
    if (!problem.isEmpty()) {
        showError(problem);
        return;
    }
    qp::RefineJob job;
    job.calibration = calibrationEdit_->text().trimmed();
    if (listMode_->isChecked()) {
        // In list mode validateInputs left photos empty, so the list is read here, up to
        // kMaxSourceListBytes, and parsed.
        const QString list = listEdit_->text().trimmed();
        QByteArray bytes;
        QString why;
        if (!qp::readRegularFile(list, qp::kMaxSourceListBytes, &bytes, &why, tr("source list")) ||
            !qp::parseSourceList(bytes, &photos, &why)) {
            showError(why);
            return;
        }
        const QDir dir = QFileInfo(list).absoluteDir();
        // Entries are resolved against the list's folder. QDir::filePath leaves absolute entries
        // unchanged, so only relative ones change.
        for (QString& p : photos)
            p = dir.filePath(p);
    }
    // One shot, named after the folder of the first photo; value(0) gives an empty string instead
    // of failing on an empty list.
    job.shots.push_back({QFileInfo(photos.value(0)).dir().dirName(), photos});
    const QFileInfo calib(job.calibration);
    // completeBaseName keeps inner dots, so "cam.v2.pts" suggests "cam.v2.refined.pts" beside it.
    const QString suggested = calib.dir().filePath(calib.completeBaseName() + QStringLiteral(".refined.pts"));
    refineTarget_ = QFileDialog::getSaveFileName(this, tr("Save the refined calibration"), suggested,
                                                 tr("Calibration files (*.pts)"));
    if (refineTarget_.isEmpty())
        return;
    // Writing over the calibration being read is refused, whatever path spelling is used for the
    // same file.
    if (qp::sameFile(job.calibration, refineTarget_)) {
        showError(tr("%1 is the calibration read; choose another file.").arg(QDir::toNativeSeparators(refineTarget_)));
        return;
    }
    setBusy(true);
    progress_->setRange(0, 0);
    showStatus(tr("Refining the calibration from the photos…"));
    // The job is captured by value, and an exception becomes a result with failed set, so
    // onRefined always gets a result.
    refiner_.setFuture(QtConcurrent::run([job]() {
        try {
            return qp::runRefineJob(job);
        } catch (const std::exception& e) {
            qp::RefineJobResult failed;
            failed.failed = true;
            failed.error = QString::fromLocal8Bit(e.what());
            return failed;
        }
    }));
}

void MainWindow::onRefined()
{
    const qp::RefineJobResult result = refiner_.result();
    setBusy(false);
    // The indeterminate bar from refineFromMenu goes back to percent mode at 0.
    progress_->setRange(0, 100);
    progress_->setValue(0);
    if (result.failed) {
        showError(tr("The calibration could not be refined: %1").arg(result.error));
        return;
    }
    const QString report = qp::refineReport(result).join(QLatin1Char('\n'));
    QString why;
    // When the refinement is not judged better, nothing is written, and the refusal and the report
    // are shown as an error.
    if (!result.better) {
        showError(tr("Nothing written: %1").arg(result.refusal) + QStringLiteral("\n\n") + report);
        return;
    }
    if (!qp::writeCalibrationFile(refineTarget_, result.refined, &why)) {
        showError(why);
        return;
    }
    QMessageBox::information(this, tr("Calibration refined"),
                             tr("Wrote %1.").arg(QDir::toNativeSeparators(refineTarget_)) + QStringLiteral("\n\n") +
                                 report);
    // A successful write makes the refined file the calibration in use for the next stitch.
    calibrationEdit_->setText(refineTarget_);
    showStatus(tr("Refined calibration in use: %1").arg(QDir::toNativeSeparators(refineTarget_)));
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    // busy_ is also set while the sample renders or a calibration is refined, so the question
    // covers those too; any answer but Yes keeps the window open.
    if (busy_) {
        const auto answer = QMessageBox::question(this, tr("quadpano"),
                                                  tr("Work is still running (a stitch or the sample rig). Quit anyway? "
                                                     "A running stitch does not save its panorama."));
        if (answer != QMessageBox::Yes) {
            event->ignore();
            return;
        }
    }
    // Settings are saved only when the close goes ahead.
    saveSettings();
    event->accept();
}
