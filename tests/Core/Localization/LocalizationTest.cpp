/*
 * Tests the Localization domain, which reads the app language from a settings file, stores each
 * assignment, and looks up texts in a fixed table keyed by the ru text, which the ru language
 * returns unchanged. The fixture writes raw INI content to a fresh file in a temporary directory.
 * load then builds a UserDefaults over that file and a Localization over the UserDefaults.
 * storedLanguage flushes that UserDefaults and reads the file again through QSettings directly.
 * The cases cover the ru fallback for absent or unrecognised values, the willChange and changed
 * signals, every row in every language, the table's form, and lookup that matches only canonically
 * equivalent keys.
 */
#include "Core/Localization/Localization.h"
#include "Platform/Text.h"
#include "Platform/UserDefaults.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QSettings>
#include <QTemporaryDir>

using namespace qv;

namespace {

class LocalizationTest : public ::testing::Test {
protected:
    // The file name carries the generation number, so load reads whatever storeRaw wrote last.
    QString path() const { return dir.filePath(QStringLiteral("Quorvel%1.conf").arg(generation)); }

    // A new file per stored state: QSettings caches files by name, size and time.
    void storeRaw(const QByteArray &general)
    {
        // The number is raised before opening, so path() names the new file and not the previous
        // one.
        ++generation;
        QFile f(path());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // Content under [General] is read by QSettings as top-level keys, so appLanguage is found
        // without a group.
        f.write("[General]\n" + general);
    }

    std::unique_ptr<Localization> load()
    {
        // The UserDefaults is kept in the fixture so storedLanguage can flush the one the last
        // load created; each load replaces it.
        defaults = std::make_shared<qv::UserDefaults>(path());
        return std::make_unique<Localization>(defaults);
    }

    // The language the file holds once the last loaded domain has written it out.
    QString storedLanguage() const
    {
        defaults->flush();
        // Reading through a separate QSettings shows what is on disk, not what UserDefaults holds
        // in memory.
        return QSettings(path(), QSettings::IniFormat).value("appLanguage").toString();
    }

    QTemporaryDir dir;
    std::shared_ptr<qv::UserDefaults> defaults;
    int generation = 0;
};

QString s(const char16_t *text) { return QString::fromUtf16(text); }

// The placeholders of a text, in order.
QStringList placeholders(const QString &text)
{
    QStringList out;
    // Only %d and %@ count as placeholders; the expression is static so it is compiled once.
    static const QRegularExpression re(QStringLiteral("%[d@]"));
    for (auto it = re.globalMatch(text); it.hasNext();)
        out << it.next().captured();
    return out;
}

} // namespace

TEST_F(LocalizationTest, StoredLanguageAndItsFallback)
{
    struct Case { const char *ini; AppLanguage expected; };
    // Only an exact lower-case raw value is accepted. An empty file, an unknown code, upper case,
    // a leading blank or a list all fall back to ru.
    const Case cases[] = {
        {"", AppLanguage::ru},
        {"appLanguage=es", AppLanguage::es},
        {"appLanguage=en", AppLanguage::en},
        {"appLanguage=ru", AppLanguage::ru},
        {"appLanguage=de", AppLanguage::ru},
        {"appLanguage=EN", AppLanguage::ru},
        {"appLanguage=\" en\"", AppLanguage::ru},
        {"appLanguage=en, es", AppLanguage::ru},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.ini);
        // The trailing newline ends the INI line.
        storeRaw(QByteArray(c.ini) + "\n");
        EXPECT_EQ(load()->lang(), c.expected);
    }
    // The fallback is not written back.
    storeRaw("appLanguage=de\n");
    load();
    // Loading with the fallback leaves "de" in the file instead of writing ru.
    EXPECT_EQ(storedLanguage(), "de");
}

// The shared language is read from the standard settings file once, when first asked for. A
// file that other test processes write at the same time would start this one in their
// language: every test process keeps its settings below a profile made for it alone.
TEST(TestProfile, TheStandardSettingsAreThisProcesssOwn)
{
    const QString file = qv::UserDefaults::standard()->filePath();
    const QString home = QDir::homePath();
    EXPECT_TRUE(file.startsWith(home + QLatin1Char('/'))) << file.toStdString();
    // Both checks must hold together: the settings file lies below home, and home itself is a
    // "qv-profile-" directory in the temp directory.
    EXPECT_TRUE(home.startsWith(QDir::tempPath() + QStringLiteral("/qv-profile-"))) << home.toStdString();
}

TEST_F(LocalizationTest, EveryAssignmentIsStoredAndNotified)
{
    // An empty file starts the domain on the ru fallback, which the first willChange event
    // records.
    storeRaw("");
    auto loc = load();
    std::vector<std::pair<std::string, AppLanguage>> events;
    // willChange records the language before the assignment and changed records it after.
    QObject::connect(loc.get(), &Localization::willChange, [&] { events.push_back({"will", loc->lang()}); });
    QObject::connect(loc.get(), &Localization::changed, [&] { events.push_back({"did", loc->lang()}); });
    loc->setLang(AppLanguage::en);
    EXPECT_EQ(storedLanguage(), "en");
    loc->setLang(AppLanguage::en);
    // Assigning the value it already holds still emits both signals, so two assignments give four
    // events.
    EXPECT_EQ(events.size(), 4u);
    EXPECT_EQ(events.front(), (std::pair<std::string, AppLanguage>{"will", AppLanguage::ru}));
    EXPECT_EQ(events[1], (std::pair<std::string, AppLanguage>{"did", AppLanguage::en}));
    // A fresh load reads en back from the file.
    EXPECT_EQ(load()->lang(), AppLanguage::en);
}

TEST_F(LocalizationTest, EveryRowInEveryLanguage)
{
    auto loc = load();
    for (const auto &row : Localization::rows()) {
        const QString key = s(row.key);
        SCOPED_TRACE(key.toStdString());
        // ru returns the key itself, and en and es return that row's columns.
        loc->setLang(AppLanguage::ru);
        EXPECT_EQ((*loc)[key], key);
        loc->setLang(AppLanguage::en);
        EXPECT_EQ((*loc)[key], s(row.english));
        loc->setLang(AppLanguage::es);
        EXPECT_EQ((*loc)[key], s(row.spanish));
    }
}

TEST_F(LocalizationTest, TableRowsAreWellFormed)
{
    const auto rows = Localization::rows();
    // The row count is pinned, so adding or removing a row means updating this number.
    EXPECT_EQ(rows.size(), 221u);
    QSet<QString> keys;
    for (const auto &row : rows) {
        const QString key = s(row.key), en = s(row.english), es = s(row.spanish);
        SCOPED_TRACE(key.toStdString());
        // Keys are compared after NFC, so two keys that differ only in composed and decomposed
        // forms count as a duplicate.
        EXPECT_FALSE(keys.contains(qv::nfc(key))) << "duplicate key";
        keys.insert(qv::nfc(key));
        EXPECT_FALSE(en.isEmpty());
        EXPECT_FALSE(es.isEmpty());
        // The caller fills placeholders after the lookup and appends fragments as they are.
        EXPECT_EQ(placeholders(en), placeholders(key));
        EXPECT_EQ(placeholders(es), placeholders(key));
        // A key that begins with a blank is a fragment, and its translations must begin with one
        // too.
        EXPECT_EQ(en.startsWith(u' '), key.startsWith(u' '));
        EXPECT_EQ(es.startsWith(u' '), key.startsWith(u' '));
        // Texts name this platform: no Finder, Mac or Homebrew.
        for (const QString &t : {key, en, es}) {
            // \b makes only whole words match, so a longer word that merely contains one of the
            // names passes.
            EXPECT_FALSE(t.contains(QRegularExpression(QStringLiteral("\\b(Finder|Mac|brew|Homebrew)\\b"))))
                << t.toStdString();
        }
    }
}

TEST_F(LocalizationTest, LookupRules)
{
    auto loc = load();
    struct Case { AppLanguage lang; QString key; QString expected; };
    // Lookup is exact apart from canonical equivalence. A leading or trailing blank, a lower-case
    // first letter, or different punctuation all miss, and a miss returns the key unchanged in any
    // language.
    const Case cases[] = {
        {AppLanguage::en, s(u"Библиотека"), "Library"},
        {AppLanguage::es, s(u"Добавлено треков: %d."), s(u"Pistas añadidas: %d.")},
        {AppLanguage::en, s(u"Не в таблице"), s(u"Не в таблице")},
        {AppLanguage::ru, s(u"Не в таблице"), s(u"Не в таблице")},
        {AppLanguage::ru, s(u"Библиотека"), s(u"Библиотека")},
        // Only a canonical equivalent matches: a decomposed "ё" is found, "е" and a blank are not.
        {AppLanguage::en, s(u"Тёмная").normalized(QString::NormalizationForm_D), "Dark"},
        {AppLanguage::en, s(u"Темная"), s(u"Темная")},
        {AppLanguage::en, s(u" Библиотека"), s(u" Библиотека")},
        {AppLanguage::en, s(u"Библиотека "), s(u"Библиотека ")},
        {AppLanguage::en, s(u"библиотека"), s(u"библиотека")},
        {AppLanguage::en, s(u"Сохранение..."), s(u"Сохранение...")},
        {AppLanguage::en, s(u" Пропущено: %d."), " Skipped %d item(s)."},
        {AppLanguage::es, s(u"Показать в файловом менеджере"), s(u"Mostrar en el gestor de archivos")},
        {AppLanguage::en, s(u"Переместить в Корзину"), "Move to Trash"},
        {AppLanguage::en, s(u"Переименовать на диске"), "Rename on Disk"},
        {AppLanguage::es, s(u"Не удалось переименовать папку на диске: %@"), s(u"No se pudo renombrar la carpeta en el disco: %@")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.key.toStdString());
        loc->setLang(c.lang);
        EXPECT_EQ(loc->text(c.key), c.expected);
    }
    // The language order is ru, en, es; raw values are lower case, and parsing them is
    // case-sensitive.
    EXPECT_EQ(allAppLanguages(), (std::array<AppLanguage, 3>{AppLanguage::ru, AppLanguage::en, AppLanguage::es}));
    EXPECT_EQ(rawValue(AppLanguage::es), "es");
    EXPECT_FALSE(appLanguageFromRawValue("Es").has_value());
}
