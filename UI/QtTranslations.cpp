#include "UI/QtTranslations.h"

#include "UI/Localization/Localization.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

namespace qv {

QtTranslations::QtTranslations(Localization &loc, QObject *parent) : QObject(parent), m_loc(loc)
{
    connect(&m_loc, &Localization::changed, this, &QtTranslations::apply);
    apply();
}

QtTranslations::~QtTranslations()
{
    if (m_translator)
        QCoreApplication::removeTranslator(m_translator);
}

QString QtTranslations::folder()
{
    return QLibraryInfo::path(QLibraryInfo::TranslationsPath);
}

void QtTranslations::apply()
{
    if (m_translator) {
        QCoreApplication::removeTranslator(m_translator);
        delete m_translator;
        m_translator = nullptr;
    }
    if (m_loc.lang() == AppLanguage::en)
        return;
    auto *translator = new QTranslator(this);
    // "qt_" pulls in every Qt module's texts the system has for the language.
    if (!translator->load(QStringLiteral("qt_") + rawValue(m_loc.lang()), folder())) {
        delete translator;
        return;
    }
    // Installing sends every widget a language change; Qt's dialogs then re-set their texts.
    QCoreApplication::installTranslator(translator);
    m_translator = translator;
}

} // namespace qv
