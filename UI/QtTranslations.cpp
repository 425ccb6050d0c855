#include "UI/QtTranslations.h"

#include "Core/Localization/Localization.h"

#include <QCoreApplication>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QIdentityProxyModel>
#include <QLibraryInfo>
#include <QTranslator>

namespace qv {

namespace {

// What Qt asks for and the system's catalogue of its texts does not hold.
class MissingQtTexts : public QTranslator {
public:
    MissingQtTexts(AppLanguage lang, QObject *parent) : QTranslator(parent), m_lang(lang) {}

    bool isEmpty() const override { return false; }
    QString translate(const char *context, const char *sourceText, const char *, int) const override
    {
        struct Text {
            const char *context;
            const char *english;
            const char16_t *ru;
            const char16_t *es;
        };
        static constexpr Text texts[] = {
            {"QAbstractFileIconProvider", "Folder", u"Папка", u"Carpeta"},
            {"QAbstractFileIconProvider", "Drive", u"Диск", u"Unidad"},
            {"QAbstractFileIconProvider", "Shortcut", u"Ярлык", u"Acceso directo"},
            {"QAbstractFileIconProvider", "Alias", u"Ярлык", u"Alias"},
            {"QAbstractFileIconProvider", "File", u"Файл", u"Archivo"},
            {"QAbstractFileIconProvider", "%1 File", u"Файл %1", u"Archivo %1"},
        };
        if (!context || !sourceText)
            return {};
        for (const Text &t : texts)
            if (qstrcmp(context, t.context) == 0 && qstrcmp(sourceText, t.english) == 0)
                return QString::fromUtf16(m_lang == AppLanguage::ru ? t.ru : t.es);
        return {};
    }

private:
    AppLanguage m_lang;
};

// The chooser's list with its dates written in the default locale, which is the interface
// language's.
class LocalizedFileList : public QIdentityProxyModel {
public:
    using QIdentityProxyModel::QIdentityProxyModel;

    QVariant data(const QModelIndex &index, int role) const override
    {
        auto *files = qobject_cast<QFileSystemModel *>(sourceModel());
        if (role != Qt::DisplayRole || !files)
            return QIdentityProxyModel::data(index, role);
        const QModelIndex source = mapToSource(index);
        if (index.column() == 3) {
            const QDateTime modified = files->lastModified(source);
            if (modified.isValid())
                return QLocale().toString(modified, QLocale::ShortFormat);
        } else if (index.column() == 2 && files->isDir(source)) {
            // The list keeps the kind it read first; a folder's is given in the language of now.
            return QCoreApplication::translate("QAbstractFileIconProvider", "Folder");
        }
        return QIdentityProxyModel::data(index, role);
    }
};

} // namespace

QLocale QtTranslations::locale(AppLanguage lang)
{
    switch (lang) {
    case AppLanguage::ru:
        return QLocale(QLocale::Russian, QLocale::Russia);
    case AppLanguage::es:
        return QLocale(QLocale::Spanish, QLocale::Spain);
    case AppLanguage::en:
        break;
    }
    return QLocale(QLocale::English, QLocale::UnitedStates);
}

void QtTranslations::localizeFileList(QFileDialog &dialog)
{
    dialog.setProxyModel(new LocalizedFileList(&dialog));
}

QtTranslations::QtTranslations(Localization &loc, QObject *parent)
    : QObject(parent), m_loc(loc), m_previousLocale(QLocale())
{
    connect(&m_loc, &Localization::changed, this, &QtTranslations::apply);
    apply();
}

QtTranslations::~QtTranslations()
{
    if (m_translator)
        QCoreApplication::removeTranslator(m_translator);
    if (m_missing)
        QCoreApplication::removeTranslator(m_missing);
    QLocale::setDefault(m_previousLocale);
}

QString QtTranslations::folder()
{
    return QLibraryInfo::path(QLibraryInfo::TranslationsPath);
}

void QtTranslations::apply()
{
    // Numbers in texts keep the C conventions (they are written with snprintf under the C
    // numeric locale); the default QLocale gives Qt's dates and names in the language.
    QLocale::setDefault(locale(m_loc.lang()));
    for (QTranslator **installed : {&m_translator, &m_missing}) {
        if (*installed) {
            QCoreApplication::removeTranslator(*installed);
            delete *installed;
            *installed = nullptr;
        }
    }
    if (m_loc.lang() == AppLanguage::en)
        return;
    // Installed first, so it is asked last: only for what Qt's own catalogue has no text for.
    m_missing = new MissingQtTexts(m_loc.lang(), this);
    QCoreApplication::installTranslator(m_missing);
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
