#pragma once

#include <QObject>
#include <QString>

#include <chrono>
#include <functional>

namespace qv {

// The running window of a profile on the session bus: the first start on a data folder answers
// under a name made from that folder, and a later start on it asks that one to bring its window
// forward instead of opening a second window. Main thread only.
class InstanceActivation : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.quorvel.Quorvel.Window")
public:
    // The bus name of the profile whose data folder this is (the same for every spelling of
    // the folder's clean path).
    static QString serviceName(const QString &dataFolder);
    static QString objectPath() { return QStringLiteral("/org/quorvel/Quorvel"); }

    // busAddress empty: the session bus; otherwise the bus at that address (tests).
    explicit InstanceActivation(const QString &dataFolder, const QString &busAddress = QString(),
                                QObject *parent = nullptr);
    ~InstanceActivation() override;

    // Answers the requests of later starts with activationRequested(). False without a bus or
    // when another process answers under the name already.
    bool serve();
    // Asks the process that serves the name to bring its window forward; done(true), on a
    // later turn, once it has answered; done(false) when there is no bus, nobody answers or
    // the time is up.
    void requestActivation(std::chrono::milliseconds timeout, std::function<void(bool)> done);

public slots:
    // Called over the bus by a later start.
    Q_SCRIPTABLE void Activate();

signals:
    void activationRequested();

private:
    QString m_service;
    QString m_busAddress;
    QString m_connectionName;
    bool m_serving = false;
};

} // namespace qv
