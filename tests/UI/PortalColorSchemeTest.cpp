/*
 * Runs PortalColorScheme against a fake settings portal on a private dbus-daemon. It checks the
 * value read at start, the reaction to SettingChanged signals, and that Appearance in system mode
 * follows the reader. PrivateBus starts the daemon and reads its address; two named connections to
 * it act as portal and client. FakePortal answers Read from a second thread, because the reader's
 * first read blocks the main one. Signals go out on the service connection, and the test spins the
 * event loop until a spy sees them or five seconds pass. The scheme values used are 1 for dark, 2
 * for light and 0 for no preference.
 */
#include "UI/Appearance.h"

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QElapsedTimer>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

using namespace qv;

namespace {

// The settings portal's Read as the desktop answers it: a variant holding a variant. Its
// SettingChanged signals are sent by the test on the portal's connection.
class FakePortal : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")
public:
    // Value Read returns for color-scheme; 1, so the reader starts out dark.
    uint scheme = 1;

public slots:
    QDBusVariant Read(const QString &group, const QString &key)
    {
        // Only color-scheme in the appearance group gets a scheme, wrapped in two variants; any
        // other setting answers an empty string.
        if (group == QLatin1String("org.freedesktop.appearance") && key == QLatin1String("color-scheme"))
            return QDBusVariant(QVariant::fromValue(QDBusVariant(QVariant(scheme))));
        return QDBusVariant(QVariant(QString()));
    }
};

// A private session bus for the test, stopped at the end.
class PrivateBus {
public:
    PrivateBus()
    {
        // --nofork keeps the daemon a child this object can stop, and --print-address makes it
        // write the bus address as its first line.
        daemon.start(QStringLiteral("dbus-daemon"),
                     {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address")});
        if (!daemon.waitForStarted(5000))
            return;
        QElapsedTimer clock;
        clock.start();
        // Waits at most five seconds overall for that line; if the daemon never starts, address
        // stays empty and the test stops on the check that follows.
        while (!daemon.canReadLine() && clock.elapsed() < 5000)
            daemon.waitForReadyRead(100);
        address = QString::fromUtf8(daemon.readLine()).trimmed();
    }
    ~PrivateBus()
    {
        // The named connections are dropped before the daemon stops; the names match those the
        // test opens.
        QDBusConnection::disconnectFromBus(QStringLiteral("portal-service"));
        QDBusConnection::disconnectFromBus(QStringLiteral("portal-client"));
        daemon.terminate();
        // A daemon still running three seconds after terminate is killed.
        if (!daemon.waitForFinished(3000)) {
            daemon.kill();
            daemon.waitForFinished(3000);
        }
    }
    QProcess daemon;
    QString address;
};

TEST(PortalColorScheme, ReadsOnceAndFollowsSettingChanged)
{
    PrivateBus bus;
    ASSERT_FALSE(bus.address.isEmpty()) << "dbus-daemon did not start";

    // The portal answers from its own thread, since the reader's first call blocks this one.
    QThread portalThread;
    portalThread.start();
    FakePortal portal;
    QDBusConnection service = QDBusConnection::connectToBus(bus.address, QStringLiteral("portal-service"));
    ASSERT_TRUE(service.isConnected());
    ASSERT_TRUE(service.registerObject(QStringLiteral("/org/freedesktop/portal/desktop"), &portal,
                                       QDBusConnection::ExportAllSlots));
    // Moved to the portal thread so its Read slot runs there while the main thread waits in the
    // reader's blocking call.
    portal.moveToThread(&portalThread);
    ASSERT_TRUE(service.registerService(QStringLiteral("org.freedesktop.portal.Desktop")));

    QDBusConnection client = QDBusConnection::connectToBus(bus.address, QStringLiteral("portal-client"));
    ASSERT_TRUE(client.isConnected());
    PortalColorScheme reader(client);
    // Read answers 1, so the reader prefers dark.
    EXPECT_EQ(reader.prefersDark(), std::optional<bool>(true));

    QSignalSpy spy(&reader, &ColorSchemeSource::changed);
    auto emitChange = [&](const QString &group, const QString &key, uint value) {
        QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/portal/desktop"),
                                                         QStringLiteral("org.freedesktop.portal.Settings"),
                                                         QStringLiteral("SettingChanged"));
        // The value goes as one variant around the uint, unlike Read's variant inside a variant.
        signal << group << key << QVariant::fromValue(QDBusVariant(QVariant(value)));
        ASSERT_TRUE(service.send(signal));
    };
    auto waitForSignals = [&](int count) {
        QElapsedTimer clock;
        clock.start();
        while (spy.count() < count && clock.elapsed() < 5000)
            QTest::qWait(10);
    };

    // Another setting, then the colour scheme: only the second counts.
    emitChange(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("accent-color"), 2);
    emitChange(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("color-scheme"), 2);
    waitForSignals(1);
    // accent-color must not raise changed, so after both signals exactly one change is counted.
    EXPECT_EQ(spy.count(), 1);
    EXPECT_EQ(reader.prefersDark(), std::optional<bool>(false));

    emitChange(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("color-scheme"), 0);
    waitForSignals(2);
    // 0 gives no preference rather than light.
    EXPECT_EQ(reader.prefersDark(), std::nullopt);

    // The appearance under system follows the desktop through the real reader.
    Appearance appearance;
    // A second reader on the same client connection feeds the appearance; Read still answers 1.
    appearance.setColorSchemeSource(std::make_unique<PortalColorScheme>(client));
    appearance.setMode(AppearanceMode::system);
    EXPECT_TRUE(appearance.isDark()); // Read answers 1
    QSignalSpy appearanceSpy(&appearance, &Appearance::changed);
    emitChange(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("color-scheme"), 2);
    QElapsedTimer clock;
    clock.start();
    while (appearanceSpy.isEmpty() && clock.elapsed() < 5000)
        QTest::qWait(10);
    EXPECT_FALSE(appearance.isDark());

    // The object is unregistered and its thread stopped before the portal and thread go out of
    // scope.
    service.unregisterObject(QStringLiteral("/org/freedesktop/portal/desktop"));
    portalThread.quit();
    portalThread.wait(5000);
}

} // namespace

#include "PortalColorSchemeTest.moc"
