#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <memory>
#include <optional>

class QSettings;

namespace qv {

// The user-defaults domain: one INI file of QSettings. INI keeps no types, so values are
// written as text (enum raw values, decimal integers, "true"/"false") and read back by
// fixed rules. Every write is synced to disk at once. Main thread only.
class UserDefaults {
public:
    // A domain kept in the given INI file (tests use a temporary one).
    explicit UserDefaults(const QString &iniPath);
    ~UserDefaults();
    UserDefaults(const UserDefaults &) = delete;
    UserDefaults &operator=(const UserDefaults &) = delete;

    // The application's domain: $XDG_CONFIG_HOME/Quorvel/Quorvel.conf, shared for the run.
    static const std::shared_ptr<UserDefaults> &standard();

    QString filePath() const;
    bool contains(const QString &key) const;

    // The text stored under key; no value when absent or not a single text.
    std::optional<QString> string(const QString &key) const;
    // The integer stored under key; 0 when absent or when the text is not a decimal integer.
    qint64 integer(const QString &key) const;
    // Only "true" and "false" are booleans; anything else (also "0", "1") gives no value.
    std::optional<bool> boolean(const QString &key) const;
    // Bytes stored with setData; no value when absent or stored otherwise.
    std::optional<QByteArray> data(const QString &key) const;

    void setString(const QString &key, const QString &value);
    void setInteger(const QString &key, qint64 value);
    void setBool(const QString &key, bool value);
    void setData(const QString &key, const QByteArray &value);
    void remove(const QString &key);

private:
    void written();
    std::unique_ptr<QSettings> m_settings;
};

} // namespace qv
