#include "Core/Localization/Localization.h"

#include "Platform/Text.h"
#include "Platform/UserDefaults.h"

#include <QCoreApplication>
#include <QEvent>

namespace qv {

namespace {

const QString kAppLanguage = QStringLiteral("appLanguage");

constexpr std::array<const char *, 3> kLanguageRaw = {"ru", "en", "es"};

struct Translation {
    QString english;
    QString spanish;
};

// Built on first use (thread-safe static initialisation); keyed by the NFC form of the key so
// that a decomposed "ё" finds its precomposed row.
const QHash<QString, Translation> &table()
{
    static const QHash<QString, Translation> map = [] {
        QHash<QString, Translation> m;
        const auto rows = Localization::rows();
        m.reserve(qsizetype(rows.size()));
        for (const auto &row : rows) {
            m.insert(qv::nfc(QString::fromUtf16(row.key)),
                     Translation{QString::fromUtf16(row.english), QString::fromUtf16(row.spanish)});
        }
        return m;
    }();
    return map;
}

} // namespace

QString rawValue(AppLanguage language)
{
    return QLatin1String(kLanguageRaw[size_t(language)]);
}

std::optional<AppLanguage> appLanguageFromRawValue(const QString &text)
{
    for (size_t i = 0; i < kLanguageRaw.size(); ++i) {
        if (text == QLatin1String(kLanguageRaw[i]))
            return AppLanguage(int(i));
    }
    return std::nullopt;
}

const std::array<AppLanguage, 3> &allAppLanguages()
{
    static const std::array<AppLanguage, 3> languages = {AppLanguage::ru, AppLanguage::en, AppLanguage::es};
    return languages;
}

Localization::Localization(std::shared_ptr<qv::UserDefaults> defaults, QObject *parent)
    : QObject(parent), m_defaults(std::move(defaults))
{
    const auto stored = m_defaults->string(kAppLanguage);
    m_lang = (stored ? appLanguageFromRawValue(*stored) : std::nullopt).value_or(AppLanguage::ru);
}

Localization::~Localization() = default;

Localization &Localization::shared()
{
    static Localization *instance = new Localization(qv::UserDefaults::standard());
    return *instance;
}

void Localization::setLang(AppLanguage language)
{
    emit willChange();
    m_lang = language;
    m_defaults->setString(kAppLanguage, rawValue(language));
    emit changed();
    // Widgets follow the language on Qt's own event: the application hands it to every window
    // and each window to its children. Qt delivers what the application posts from the event
    // loop; it is delivered here, so every text has changed when the assignment returns.
    if (auto *app = QCoreApplication::instance()) {
        QEvent event(QEvent::LanguageChange);
        QCoreApplication::sendEvent(app, &event);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LanguageChange);
    }
}

QString Localization::text(const QString &key) const
{
    if (m_lang == AppLanguage::ru)
        return key;
    const auto &map = table();
    const auto it = map.constFind(qv::nfc(key));
    if (it == map.constEnd())
        return key;
    return m_lang == AppLanguage::en ? it->english : it->spanish;
}

} // namespace qv
