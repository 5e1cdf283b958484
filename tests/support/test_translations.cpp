// Languages: which one a locale picks, the widget's messages in each, the
// historical Chinese texts kept word for word, and translation files that
// leave no text untranslated and are what the programs carry.
#include "common/TestUtil.h"
#include "support/Translations.h"
#include "widget/CPUTabWidget.h"

#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTranslator>
#include <QXmlStreamReader>
#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// Back to English, the tests' language, whatever a test installed.
struct EnglishAfterwards {
    ~EnglishAfterwards() { qp::installTranslations(*qApp, {}, QLocale::c()); }
};

TEST(Translations, TheLocalePicksTheLanguage)
{
    const struct {
        const char* locale;
        const char* language; // empty: English, the source texts
    } rows[] = {
        {"C", ""},          {"en_US", ""},      {"en_GB", ""},      {"de_DE", ""},
        {"zh_CN", "zh_CN"}, {"zh_SG", "zh_CN"}, {"zh_TW", ""},      {"zh_HK", ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.locale);
        EXPECT_EQ(qp::translationLanguage(QLocale(QLatin1String(row.locale))), QLatin1String(row.language));
    }
}

// One refusal through the widget in each language: the box's title and text,
// the words for the host (the library's own reason translated too), the tab
// and the progress dialog.
TEST(Translations, WidgetMessagesFollowTheLocale)
{
    EnglishAfterwards english;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString calibration = dir.filePath(QStringLiteral("absent.pts"));
    const struct {
        const char* locale;
        const char* tab;
        const char* progress;
        const char* title;
        const char* text;
        QString hostText;
    } rows[] = {
        {"C", "Project", "Progress", "Warning", "Calibration file error",
         QStringLiteral("Calibration file error: %1 does not exist").arg(calibration)},
        {"en_US", "Project", "Progress", "Warning", "Calibration file error",
         QStringLiteral("Calibration file error: %1 does not exist").arg(calibration)},
        {"zh_CN", "方案", "进度", "警告", "标定文件错误", QStringLiteral("标定文件错误: %1 不存在").arg(calibration)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.locale);
        qp::installTranslations(*qApp, {}, QLocale(QLatin1String(row.locale)));
        QStringList boxes;
        CPUTabWidget::setMessageHandler(
            [&boxes](const QString& title, const QString& text) { boxes << title + QLatin1Char('|') + text; });
        CPUTabWidget widget;
        QSignalSpy errors(&widget, &CPUTabWidget::error_inform);
        widget.SetSourceFiles(dir.filePath("a.jpg"), dir.filePath("b.jpg"), dir.filePath("c.jpg"),
                              dir.filePath("d.jpg"));
        widget.Read_PTS_File(calibration);
        CPUTabWidget::setMessageHandler(nullptr);

        EXPECT_EQ(widget.tabText(0), QString::fromUtf8(row.tab));
        QDialog* progress = widget.findChild<QDialog*>(QStringLiteral("progressDialog"));
        ASSERT_NE(progress, nullptr);
        EXPECT_EQ(progress->windowTitle(), QString::fromUtf8(row.progress));
        EXPECT_EQ(boxes, QStringList{QString::fromUtf8(row.title) + QLatin1Char('|') + QString::fromUtf8(row.text)});
        EXPECT_EQ(widget.LastErrorMessage(), row.hostText);
        ASSERT_EQ(errors.count(), 1); // the code does not depend on the language
        EXPECT_EQ(errors.at(0).at(0).value<CPUTabWidget::ERR_NO>(), CPUTabWidget::ERR_PTS_FILE);
    }
}

// Every text the widget showed in Chinese before it spoke English is its
// English text's translation, word for word.
TEST(Translations, TheHistoricalChineseTextsAreTheChineseTranslation)
{
    EnglishAfterwards english;
    const struct {
        const char* context;
        const char* english;
        const char* chinese;
    } rows[] = {
        {"CPUTabWidget", "Project", "方案"},
        {"CPUTabWidget", "Warning", "警告"},
        {"CPUTabWidget", "Stitching in progress", "正在拼接"},
        {"CPUTabWidget", "Source image file error", "源图像文件错误"},
        {"CPUTabWidget", "Calibration file error", "标定文件错误"},
        {"CPUTabWidget", "Output file error", "输出文件错误"},
        {"CPUTabWidget", "Image %1 does not exist", "%1 图像不存在"},
        {"CPUTabWidget", "Image does not exist", "图像不存在"},
        {"CPUTabWidget", "Image %1 could not be decoded", "%1 图像解码失败"},
        {"CPUTabWidget", "Image decoding failed", "图像解码失败"},
        {"CPUTabWidget", "Image sizes differ", "图像尺寸不一致"},
        {"CPUTabWidget", "Not enough memory", "内存不足"},
        {"CPUTabWidget", "Output file could not be written", "输出文件写入失败"},
        {"CPUTabWidget", "Stitching failed", "拼接失败"},
        {"progressDialog", "Progress", "进度"},
    };
    ASSERT_EQ(qp::installTranslations(*qApp, {}, QLocale(QStringLiteral("zh_CN"))), QStringLiteral("zh_CN"));
    for (const auto& row : rows)
        EXPECT_EQ(QCoreApplication::translate(row.context, row.english), QString::fromUtf8(row.chinese)) << row.english;
    qp::installTranslations(*qApp, {}, QLocale::c());
    for (const auto& row : rows)
        EXPECT_EQ(QCoreApplication::translate(row.context, row.english), QLatin1String(row.english));
}

struct Message {
    QString context, source, translation;
    bool finished = true;
};

QList<Message> readTs(const QString& path)
{
    QList<Message> messages;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return messages;
    QXmlStreamReader xml(&file);
    QString context;
    Message m;
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        if (xml.name() == QLatin1String("name")) {
            context = xml.readElementText();
        } else if (xml.name() == QLatin1String("source")) {
            m.source = xml.readElementText();
        } else if (xml.name() == QLatin1String("translation")) {
            // A message ends with its translation.
            m.context = context;
            m.finished = xml.attributes().value(QLatin1String("type")).isEmpty();
            m.translation = xml.readElementText();
            messages << m;
            m = Message();
        }
    }
    EXPECT_FALSE(xml.hasError()) << qPrintable(path) << ": " << qPrintable(xml.errorString());
    return messages;
}

QStringList placeholders(const QString& text)
{
    QStringList found;
    QRegularExpressionMatchIterator it = QRegularExpression(QStringLiteral("%\\d")).globalMatch(text);
    while (it.hasNext())
        found << it.next().captured();
    found.sort();
    return found;
}

// Each catalogue: every text translated, with the same %1... and the same
// final line break, and the embedded .qm (built by lrelease) gives exactly that.
// (scripts/translations --check, a test of its own, finds texts of the
// sources missing from the .ts files.)
TEST(Translations, CataloguesAreCompleteAndEmbedded)
{
    const struct {
        const char* ts;
        const char* qm;
    } catalogues[] = {
        {"quadpano_zh_CN.ts", ":/i18n/quadpano_zh_CN.qm"},
#ifdef QP_HAVE_PROGRAMS_CATALOGUE
        {"quadpano-programs_zh_CN.ts", ":/i18n/quadpano-programs_zh_CN.qm"},
#endif
    };
    for (const auto& catalogue : catalogues) {
        SCOPED_TRACE(catalogue.ts);
        const QList<Message> messages = readTs(QStringLiteral(QP_TRANSLATIONS_DIR "/") + catalogue.ts);
        EXPECT_GT(messages.size(), 10);
        QTranslator qm;
        ASSERT_TRUE(qm.load(QLatin1String(catalogue.qm)));
        for (const Message& m : messages) {
            SCOPED_TRACE(m.source.toStdString());
            EXPECT_TRUE(m.finished);
            EXPECT_FALSE(m.translation.isEmpty());
            EXPECT_EQ(placeholders(m.translation), placeholders(m.source));
            EXPECT_EQ(m.translation.endsWith(QLatin1Char('\n')), m.source.endsWith(QLatin1Char('\n')));
            EXPECT_EQ(qm.translate(m.context.toUtf8().constData(), m.source.toUtf8().constData()), m.translation);
        }
    }
}

// A host that chooses no language gets the system locale's for the widget,
// as the first widget is created. Here the tests' locale, C (English); the
// next test runs it in child processes with other locales.
TEST(Translations, WidgetSpeaksTheSystemLanguage)
{
    const char* expected = std::getenv("QP_TEST_EXPECT_TAB");
    CPUTabWidget widget;
    EXPECT_EQ(widget.tabText(0), QString::fromUtf8(expected ? expected : "Project"));
}

TEST(Translations, HostsThatChooseNothingFollowTheSystemLocale)
{
    const struct {
        const char* lang;
        const char* tab;
    } rows[] = {{"C.UTF-8", "Project"}, {"en_US.UTF-8", "Project"}, {"zh_CN.UTF-8", "方案"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.lang);
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANGUAGE"})
            env.remove(QLatin1String(name));
        env.insert(QStringLiteral("LANG"), QLatin1String(row.lang));
        env.insert(QStringLiteral("QP_TEST_SYSTEM_LOCALE"), QStringLiteral("1"));
        env.insert(QStringLiteral("QP_TEST_EXPECT_TAB"), QString::fromUtf8(row.tab));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--gtest_filter=Translations.WidgetSpeaksTheSystemLanguage")});
        ASSERT_TRUE(child.waitForFinished(120000));
        const QByteArray said = child.readAllStandardOutput() + child.readAllStandardError();
        EXPECT_EQ(child.exitCode(), 0) << said.constData();
        EXPECT_TRUE(said.contains("[  PASSED  ] 1 test")) << said.constData();
    }
}

} // namespace
