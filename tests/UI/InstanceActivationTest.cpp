#include "UI/InstanceActivation.h"

#include "support/AsyncTest.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QProcess>
#include <QSignalSpy>

#include <optional>

using namespace qv;
using namespace std::chrono_literals;

namespace {

// A session bus of the test's own, stopped at the end.
class TestBus {
public:
    TestBus()
    {
        daemon.start(QStringLiteral("dbus-daemon"),
                     {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address")});
        if (!daemon.waitForStarted(30000))
            return;
        QElapsedTimer clock;
        clock.start();
        while (!daemon.canReadLine() && clock.elapsed() < 30000)
            daemon.waitForReadyRead(100);
        address = QString::fromUtf8(daemon.readLine()).trimmed();
    }
    ~TestBus()
    {
        daemon.terminate();
        if (!daemon.waitForFinished(10000)) {
            daemon.kill();
            daemon.waitForFinished(10000);
        }
    }
    QProcess daemon;
    QString address;
};

} // namespace

// A later start on a profile reaches the running one, which is asked to bring its window
// forward; a start on another profile reaches nobody, and neither does one without a bus.
TEST(InstanceActivation, ALaterStartOnTheProfileBringsTheRunningWindowForward)
{
    TestBus bus;
    ASSERT_FALSE(bus.address.isEmpty()) << "dbus-daemon did not start";
    const QString profile = QStringLiteral("/home/someone/.local/share/Quorvel");

    InstanceActivation running(profile, bus.address);
    ASSERT_TRUE(running.serve());
    QSignalSpy forward(&running, &InstanceActivation::activationRequested);
    // A second run on the same profile cannot take the name.
    InstanceActivation rival(profile + QStringLiteral("/"), bus.address);
    EXPECT_FALSE(rival.serve());

    const struct {
        const char *name;
        QString folder;
        QString address;
        bool answered;
    } cases[] = {
        {"the same profile", profile + QStringLiteral("/./"), bus.address, true},
        {"another profile", QStringLiteral("/home/other/.local/share/Quorvel"), bus.address, false},
        {"no bus", profile, QStringLiteral("unix:path=/nonexistent/bus"), false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        forward.clear();
        InstanceActivation later(c.folder, c.address);
        std::optional<bool> answer;
        later.requestActivation(10s, [&](bool ok) { answer = ok; });
        ASSERT_TRUE(qvtest::waitUntil([&] { return answer.has_value(); }, 30s));
        EXPECT_EQ(*answer, c.answered);
        EXPECT_EQ(forward.count(), c.answered ? 1 : 0);
    }
}
