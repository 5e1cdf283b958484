// The desktop window speaks one language: every text of its controls in the
// language the locale asks for (the stitcher's own tab among them), none
// left in the other. And it carries the program's icon.
#include "MainWindow.h"
#include "support/Translations.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QMenu>
#include <QRegularExpression>
#include <QStatusBar>
#include <QTabWidget>
#include <gtest/gtest.h>

namespace {

// Every text the window shows or holds ready (menus, tooltips, the
// placeholders of empty fields, its dialogs' titles). Qt's own buttons (the
// OK of a message box) only where `withQtButtons`.
QStringList windowTexts(MainWindow& window, bool withQtButtons)
{
    QStringList texts{window.windowTitle(), window.statusBar()->currentMessage()};
    for (QLabel* label : window.findChildren<QLabel*>())
        texts << label->text();
    for (QAbstractButton* button : window.findChildren<QAbstractButton*>()) {
        if (withQtButtons || !qobject_cast<QDialogButtonBox*>(button->parentWidget()))
            texts << button->text() << button->toolTip();
    }
    for (QGroupBox* box : window.findChildren<QGroupBox*>())
        texts << box->title();
    for (QLineEdit* edit : window.findChildren<QLineEdit*>())
        texts << edit->placeholderText();
    for (QTabWidget* tabs : window.findChildren<QTabWidget*>())
        for (int i = 0; i < tabs->count(); ++i)
            texts << tabs->tabText(i);
    for (QMenu* menu : window.findChildren<QMenu*>())
        texts << menu->title();
    for (QAction* action : window.findChildren<QAction*>())
        texts << action->text() << action->toolTip();
    for (QDialog* dialog : window.findChildren<QDialog*>())
        texts << dialog->windowTitle();
    texts.removeAll(QString());
    texts.removeDuplicates();
    return texts;
}

const QRegularExpression kChinese(QStringLiteral("[\\x{3000}-\\x{303f}\\x{4e00}-\\x{9fff}\\x{ff00}-\\x{ffef}]"));
const QRegularExpression kLatinLetter(QStringLiteral("[A-Za-z]"));

TEST(GuiLanguage, EveryControlSpeaksTheLocalesLanguage)
{
    // Qt's own words (message box buttons) come from Debian's qttranslations5-l10n.
    const bool qtTranslated = QFile::exists(QLibraryInfo::location(QLibraryInfo::TranslationsPath) +
                                            QStringLiteral("/qtbase_zh_CN.qm"));
    const struct {
        const char* locale;
        bool chinese;
        const char* stitcherTab;
    } rows[] = {{"C", false, "Project"}, {"en_US", false, "Project"}, {"zh_CN", true, "方案"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.locale);
        qp::installTranslations(*qApp, {QStringLiteral(":/i18n/quadpano-programs")},
                                QLocale(QLatin1String(row.locale)));
        MainWindow window;
        EXPECT_EQ(window.stitcher()->tabText(0), QString::fromUtf8(row.stitcherTab));
        const QStringList texts = windowTexts(window, qtTranslated || !row.chinese);
        EXPECT_GT(texts.size(), 40);
        for (const QString& text : texts) {
            if (row.chinese) {
                // The program's name is a name in every language.
                EXPECT_TRUE(text.contains(kChinese) || !text.contains(kLatinLetter) ||
                            text == QLatin1String("quadpano"))
                    << "left in English: " << text.toStdString();
            } else {
                EXPECT_FALSE(text.contains(kChinese)) << "not in English: " << text.toStdString();
            }
        }
    }
    qp::installTranslations(*qApp, {}, QLocale::c());
}

TEST(GuiLanguage, TheWindowCarriesTheProgramsIcon)
{
    MainWindow window;
    const QIcon icon = window.windowIcon();
    ASSERT_FALSE(icon.isNull());
    for (int size : {48, 128, 256}) {
        EXPECT_TRUE(icon.availableSizes().contains(QSize(size, size))) << size;
        EXPECT_EQ(icon.pixmap(size, size).size(), QSize(size, size));
    }
}

} // namespace
