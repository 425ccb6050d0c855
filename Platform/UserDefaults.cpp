#include "Platform/UserDefaults.h"

#include <QSettings>
#include <QStandardPaths>
#include <QVariant>

namespace qv {

UserDefaults::UserDefaults(const QString &iniPath)
    : m_settings(std::make_unique<QSettings>(iniPath, QSettings::IniFormat))
{
}

UserDefaults::~UserDefaults() = default;

const std::shared_ptr<UserDefaults> &UserDefaults::standard()
{
    static const std::shared_ptr<UserDefaults> defaults = std::make_shared<UserDefaults>(
        QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
        + QStringLiteral("/Quorvel/Quorvel.conf"));
    return defaults;
}

QString UserDefaults::filePath() const
{
    return m_settings->fileName();
}

bool UserDefaults::contains(const QString &key) const
{
    return m_settings->contains(key);
}

std::optional<QString> UserDefaults::string(const QString &key) const
{
    const QVariant v = m_settings->value(key);
    // An INI value with an unquoted comma reads back as a list: that is not one text.
    if (!v.isValid() || v.typeId() != QMetaType::QString)
        return std::nullopt;
    return v.toString();
}

qint64 UserDefaults::integer(const QString &key) const
{
    const auto text = string(key);
    if (!text)
        return 0;
    bool ok = false;
    const qint64 value = text->toLongLong(&ok, 10);
    return ok ? value : 0;
}

std::optional<bool> UserDefaults::boolean(const QString &key) const
{
    const auto text = string(key);
    if (text == QLatin1String("true"))
        return true;
    if (text == QLatin1String("false"))
        return false;
    return std::nullopt;
}

std::optional<QByteArray> UserDefaults::data(const QString &key) const
{
    const QVariant v = m_settings->value(key);
    if (!v.isValid() || v.typeId() != QMetaType::QByteArray)
        return std::nullopt;
    return v.toByteArray();
}

void UserDefaults::setString(const QString &key, const QString &value)
{
    m_settings->setValue(key, value);
    written();
}

void UserDefaults::setInteger(const QString &key, qint64 value)
{
    m_settings->setValue(key, QString::number(value));
    written();
}

void UserDefaults::setBool(const QString &key, bool value)
{
    m_settings->setValue(key, value ? QStringLiteral("true") : QStringLiteral("false"));
    written();
}

void UserDefaults::setData(const QString &key, const QByteArray &value)
{
    m_settings->setValue(key, value);
    written();
}

void UserDefaults::remove(const QString &key)
{
    m_settings->remove(key);
    written();
}

void UserDefaults::written()
{
    m_settings->sync();
}

} // namespace qv
