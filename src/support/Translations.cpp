#include "support/Translations.h"

#include <QCoreApplication>
#include <QFile>
#include <QLibraryInfo>
#include <QList>
#include <QPointer>
#include <QTranslator>

namespace qp {

namespace {

const char* const kLibraryCatalogue = ":/i18n/quadpano";

// The translators we installed, and the application a language was chosen
// for (a new application, as in a test that makes a second one, chooses again).
struct Installed {
    QList<QPointer<QTranslator>> translators;
    QPointer<QCoreApplication> chosenFor;
};

Installed& installed()
{
    static Installed state;
    return state;
}

QString catalogueFile(const QString& catalogue, const QString& language)
{
    return catalogue + QLatin1Char('_') + language + QStringLiteral(".qm");
}

void removeInstalled()
{
    for (const QPointer<QTranslator>& translator : installed().translators) {
        if (translator) {
            QCoreApplication::removeTranslator(translator);
            delete translator.data();
        }
    }
    installed().translators.clear();
}

// Loads one catalogue file when it exists; owned by the application.
void install(QCoreApplication& app, const QString& file)
{
    if (!QFile::exists(file))
        return;
    QTranslator* translator = new QTranslator(&app);
    if (!translator->load(file) || !QCoreApplication::installTranslator(translator)) {
        delete translator;
        return;
    }
    installed().translators.append(translator);
}

} // namespace

QString translationLanguage(const QLocale& locale)
{
    for (QString language : locale.uiLanguages()) {
        language.replace(QLatin1Char('-'), QLatin1Char('_'));
        if (language == QLatin1String("C") || language == QLatin1String("POSIX") || language == QLatin1String("en") ||
            language.startsWith(QLatin1String("en_")))
            return QString();
        if (QFile::exists(catalogueFile(QLatin1String(kLibraryCatalogue), language)))
            return language;
        // Chinese without a region, or in the simplified script, reads our
        // Simplified Chinese; the traditional script does not.
        if (language == QLatin1String("zh") || language.startsWith(QLatin1String("zh_Hans")))
            return QStringLiteral("zh_CN");
    }
    return QString();
}

QString installTranslations(QCoreApplication& app, const QStringList& hostCatalogues, const QLocale& locale)
{
    removeInstalled();
    installed().chosenFor = &app;
    const QString language = translationLanguage(locale);
    if (language.isEmpty())
        return QString();
    install(app, catalogueFile(QLatin1String(kLibraryCatalogue), language));
    install(app, catalogueFile(QLibraryInfo::location(QLibraryInfo::TranslationsPath) + QStringLiteral("/qtbase"),
                               language));
    for (const QString& catalogue : hostCatalogues)
        install(app, catalogueFile(catalogue, language));
    return language;
}

void installLibraryTranslationOnce()
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || installed().chosenFor == app)
        return;
    installed().chosenFor = app;
    const QString language = translationLanguage();
    if (!language.isEmpty())
        install(*app, catalogueFile(QLatin1String(kLibraryCatalogue), language));
}

} // namespace qp
