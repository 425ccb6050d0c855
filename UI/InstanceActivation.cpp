/*
 * Lets one process per data folder own a bus name and lets later starts reach it. serve exports
 * this object's scriptable slots at objectPath and then claims the name. requestActivation sends
 * an asynchronous Activate call to that name, which the serving side turns into
 * activationRequested. Every method fetches the connection again through connectionFor under the
 * same connection name. The destructor gives back what serve took and drops a private connection.
 */
#include "UI/InstanceActivation.h"

#include <QCryptographicHash>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDir>
#include <QFile>
#include <QTimer>
#include <QUuid>

#include <memory>

namespace qv {

namespace {

// An empty address means the shared session bus. Otherwise Qt connects under `name`, or returns
// the connection already open under that name.
QDBusConnection connectionFor(const QString &busAddress, const QString &name)
{
    if (busAddress.isEmpty())
        return QDBusConnection::sessionBus();
    return QDBusConnection::connectToBus(busAddress, name);
}

} // namespace

QString InstanceActivation::serviceName(const QString &dataFolder)
{
    // A bus name's elements take letters, digits and underscores and must not start with a
    // digit: the folder goes in as a hash behind a letter.
    const QByteArray digest = QCryptographicHash::hash(QFile::encodeName(QDir::cleanPath(dataFolder)),
                                                       QCryptographicHash::Sha1)
                                  .toHex()
                                  .left(16);
    // The first 16 hex digits keep 64 bits of the hash; "p" goes in front because a hex digest may
    // start with a digit.
    return QStringLiteral("org.quorvel.Quorvel.p") + QString::fromLatin1(digest);
}

InstanceActivation::InstanceActivation(const QString &dataFolder, const QString &busAddress, QObject *parent)
    : QObject(parent),
      m_service(serviceName(dataFolder)),
      m_busAddress(busAddress),
      m_connectionName(QStringLiteral("quorvel-instance-") + QUuid::createUuid().toString(QUuid::WithoutBraces))
{
}

InstanceActivation::~InstanceActivation()
{
    QDBusConnection bus = connectionFor(m_busAddress, m_connectionName);
    // The object and the name are given back only if serve succeeded. A private connection is then
    // dropped, while the shared session bus stays open.
    if (m_serving && bus.isConnected()) {
        bus.unregisterObject(objectPath());
        bus.unregisterService(m_service);
    }
    if (!m_busAddress.isEmpty())
        QDBusConnection::disconnectFromBus(m_connectionName);
}

bool InstanceActivation::serve()
{
    QDBusConnection bus = connectionFor(m_busAddress, m_connectionName);
    if (!bus.isConnected())
        return false;
    // The object is exported before the name is claimed, so once a later start can find the name,
    // Activate already answers. If the claim fails, the export is undone.
    if (!bus.registerObject(objectPath(), this, QDBusConnection::ExportScriptableSlots))
        return false;
    if (!bus.registerService(m_service)) {
        bus.unregisterObject(objectPath());
        return false;
    }
    m_serving = true;
    return true;
}

void InstanceActivation::requestActivation(std::chrono::milliseconds timeout, std::function<void(bool)> done)
{
    QDBusConnection bus = connectionFor(m_busAddress, m_connectionName);
    if (!bus.isConnected()) {
        // done(false) is delivered on a later turn, just as a reply would be, so done never runs
        // inside this call.
        QTimer::singleShot(0, this, [done = std::move(done)] { done(false); });
        return;
    }
    const QDBusMessage call = QDBusMessage::createMethodCall(m_service, objectPath(),
                                                             QStringLiteral("org.quorvel.Quorvel.Window"),
                                                             QStringLiteral("Activate"));
    // The watcher is parented to this object, so destroying the instance also drops a call still
    // pending.
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, int(timeout.count())), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [watcher, done = std::move(done)] {
        // deleteLater, because the watcher is the sender of this signal. isError covers no owner,
        // an error reply and the timeout.
        watcher->deleteLater();
        done(!watcher->isError());
    });
}

void InstanceActivation::Activate()
{
    emit activationRequested();
}

} // namespace qv
