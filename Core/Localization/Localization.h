#pragma once

#include <QHash>
#include <QObject>
#include <QString>

#include <array>
#include <memory>
#include <optional>
#include <span>

namespace qv {
class UserDefaults;

// The interface language; raw values are the stored form under "appLanguage".
enum class AppLanguage { ru, en, es };
QString rawValue(AppLanguage language);
std::optional<AppLanguage> appLanguageFromRawValue(const QString &text);
const std::array<AppLanguage, 3> &allAppLanguages();

// The string lookup of every fixed screen text and status message. Callers pass the Russian
// wording as the key; the Russian interface shows it unchanged, the English and Spanish ones
// show the table's text, or the key itself when the table has none. Keys match by canonical
// equivalence and otherwise exactly (leading blanks, punctuation, "…" and "ё" all count).
// Placeholders ("%d", "%@") come back intact for the caller to fill. Main thread only.
class Localization : public QObject {
    Q_OBJECT
public:
    // One row of the built-in table.
    struct Row {
        const char16_t *key;
        const char16_t *english;
        const char16_t *spanish;
    };

    // Reads the stored language once (no value, or one outside the three, means Russian);
    // nothing is written back.
    explicit Localization(std::shared_ptr<qv::UserDefaults> defaults, QObject *parent = nullptr);
    ~Localization() override;

    // The one instance of the run, over the standard user defaults; never freed.
    static Localization &shared();

    // The literal rows of the table, in their order.
    static std::span<const Row> rows();

    AppLanguage lang() const { return m_lang; }
    // Every assignment stores the raw value, also one that keeps the language.
    void setLang(AppLanguage language);

    QString text(const QString &key) const;
    QString operator[](const QString &key) const { return text(key); }

signals:
    // Emitted before the language takes its new value, and after.
    void willChange();
    void changed();

private:
    std::shared_ptr<qv::UserDefaults> m_defaults;
    AppLanguage m_lang = AppLanguage::ru;
};

} // namespace qv
