#include "Platform/UserDefaults.h"

#include <QCoreApplication>
#include <QEvent>
#include <QSettings>
#include <QStandardPaths>

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace qv {

namespace {

// The key as QSettings keeps it: no leading, trailing or doubled slashes.
QString normalizedKey(const QString &key)
{
    return key.split(QLatin1Char('/'), Qt::SkipEmptyParts).join(QLatin1Char('/'));
}

} // namespace

// The writer thread's side. The QSettings object is made, used and destroyed on that thread
// only: QSettings posts itself an update event on every change, which must never reach the
// main thread's event loop (it would sync there).
struct UserDefaults::Writer {
    explicit Writer(QString path) : path(std::move(path)) {}

    void apply(const QString &key, const std::optional<QVariant> &value, quint64 change)
    {
        if (!settings)
            settings = std::make_unique<QSettings>(path, QSettings::IniFormat);
        if (value)
            settings->setValue(key, *value);
        else
            settings->remove(key);
        // A later change is already on its way: its sync takes this one along.
        if (latest.load(std::memory_order_acquire) != change)
            return;
        if (beforeSync)
            beforeSync();
        // The status is not looked at: a refused write stays among the pending changes of the
        // QSettings object and goes with the next sync.
        settings->sync();
        // No event loop runs here: the update requests would pile up.
        QCoreApplication::removePostedEvents(settings.get(), QEvent::UpdateRequest);
        {
            const std::lock_guard lock(mutex);
            synced = change;
        }
        syncedChanged.notify_all();
    }

    const QString path;
    std::unique_ptr<QSettings> settings;
    std::function<void()> beforeSync;
    // The number of the newest change handed over.
    std::atomic<quint64> latest{0};
    std::mutex mutex;
    std::condition_variable syncedChanged;
    quint64 synced = 0; // the newest change on disk, under mutex
};

UserDefaults::UserDefaults(const QString &iniPath)
{
    const QSettings file(iniPath, QSettings::IniFormat);
    for (const QString &key : file.allKeys())
        m_values.insert(key, file.value(key));
    m_filePath = file.fileName();
    m_writer = std::make_unique<Writer>(m_filePath);
}

UserDefaults::~UserDefaults()
{
    // The thread runs the changes still queued (the last of them syncs), then this, then joins.
    if (m_writes > 0)
        m_thread.submit([writer = m_writer.get()] { writer->settings.reset(); });
}

const std::shared_ptr<UserDefaults> &UserDefaults::standard()
{
    // Other shared objects keep the domain alive past the end of main(), so its destructor
    // does not run at exit: it is flushed when the application is about to quit, and once more
    // when this holder goes, for anything written after that.
    struct Holder {
        Holder()
            : defaults(std::make_shared<UserDefaults>(
                  QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
                  + QStringLiteral("/Quorvel/Quorvel.conf")))
        {
            if (QCoreApplication *app = QCoreApplication::instance())
                QObject::connect(app, &QCoreApplication::aboutToQuit, app,
                                 [defaults = defaults.get()] { defaults->flush(); });
        }
        ~Holder() { defaults->flush(); }
        const std::shared_ptr<UserDefaults> defaults;
    };
    static const Holder holder;
    return holder.defaults;
}

QString UserDefaults::filePath() const
{
    return m_filePath;
}

QVariant UserDefaults::value(const QString &key) const
{
    return m_values.value(normalizedKey(key));
}

bool UserDefaults::contains(const QString &key) const
{
    return m_values.contains(normalizedKey(key));
}

std::optional<QString> UserDefaults::string(const QString &key) const
{
    const QVariant v = value(key);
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
    const QVariant v = value(key);
    if (!v.isValid() || v.typeId() != QMetaType::QByteArray)
        return std::nullopt;
    return v.toByteArray();
}

void UserDefaults::setString(const QString &key, const QString &value)
{
    write(key, QVariant(value));
}

void UserDefaults::setInteger(const QString &key, qint64 value)
{
    write(key, QVariant(QString::number(value)));
}

void UserDefaults::setBool(const QString &key, bool value)
{
    write(key, QVariant(value ? QStringLiteral("true") : QStringLiteral("false")));
}

void UserDefaults::setData(const QString &key, const QByteArray &value)
{
    write(key, QVariant(value));
}

void UserDefaults::remove(const QString &key)
{
    write(key, std::nullopt);
}

void UserDefaults::write(const QString &key, std::optional<QVariant> value)
{
    // The copy in memory follows QSettings: an empty key stores nothing and removes everything.
    const QString normal = normalizedKey(key);
    if (value) {
        if (!normal.isEmpty())
            m_values.insert(normal, *value);
    } else {
        const QString children = normal + QLatin1Char('/');
        m_values.removeIf([&](const QHash<QString, QVariant>::iterator &it) {
            return normal.isEmpty() || it.key() == normal || it.key().startsWith(children);
        });
    }
    // The number goes out before the change, so a change already queued never takes it for
    // the last one when another is about to follow.
    const quint64 change = ++m_writes;
    m_writer->latest.store(change, std::memory_order_release);
    m_thread.submit([writer = m_writer.get(), key, value = std::move(value), change] {
        writer->apply(key, value, change);
    });
}

void UserDefaults::flush()
{
    const quint64 target = m_writes;
    if (target == 0)
        return;
    std::unique_lock lock(m_writer->mutex);
    m_writer->syncedChanged.wait(lock, [&] { return m_writer->synced >= target; });
}

void UserDefaults::setBeforeSyncForTesting(std::function<void()> hook)
{
    m_thread.submit([writer = m_writer.get(), hook = std::move(hook)]() mutable {
        writer->beforeSync = std::move(hook);
    });
}

} // namespace qv
