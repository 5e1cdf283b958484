#pragma once

#include "support/Export.h"

#include <QLocale>
#include <QString>
#include <QStringList>

class QCoreApplication;

// The library's words are English in the source and translated through Qt's
// translations, embedded in the library (":/i18n/quadpano_<language>.qm";
// today Simplified Chinese, zh_CN).
namespace qp {

// The language of ours that `locale` asks for: the first of its UI languages
// we have a translation for, "zh_CN" for Simplified Chinese, or an empty
// string for English, the language of the source texts (also chosen when
// English or the C locale comes first in the list). The system locale is
// read by Qt from LANGUAGE, LC_ALL, LC_MESSAGES and LANG.
QUADPANO_EXPORT QString translationLanguage(const QLocale& locale = QLocale::system());

// Installs into `app`, for translationLanguage(locale): the library's
// translation, Qt's own (the buttons of message boxes, file dialogs) when the
// system has it, and each of `hostCatalogues`, a host's own catalogues given
// as a path without the language and suffix (":/i18n/quadpano-programs"
// loads ":/i18n/quadpano-programs_zh_CN.qm"). A later call replaces what an
// earlier one installed, so a host can switch languages; English installs
// nothing. Call it before building windows (texts already shown keep their
// language) and before starting threads: Qt does not support changing the
// translators while another thread translates. Returns the language
// installed, empty for English.
QUADPANO_EXPORT QString installTranslations(QCoreApplication& app, const QStringList& hostCatalogues = QStringList(),
                                            const QLocale& locale = QLocale::system());

// What CPUTabWidget calls when it is created (the first widget comes before
// any of the library's threads): a host that never called
// installTranslations gets the library's own messages in the system
// locale's language (and nothing else translated). Does nothing once
// installTranslations was called for this application.
QUADPANO_EXPORT void installLibraryTranslationOnce();

} // namespace qp
