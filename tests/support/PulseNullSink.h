#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <memory>

namespace qvtest {

// A private PulseAudio server with one null sink, for tests that play sound without sound
// hardware. It runs in its own runtime and home folders inside a temporary folder, so it
// never touches the user's sound server or profile. start() points this process's
// PULSE_SERVER at it; stop() (or destruction) ends it and restores the variable.
class PulseNullSink {
public:
    PulseNullSink();
    ~PulseNullSink();
    PulseNullSink(const PulseNullSink &) = delete;
    PulseNullSink &operator=(const PulseNullSink &) = delete;

    // Starts the server and waits (bounded) until its socket accepts clients.
    bool start(QString *error = nullptr);
    void stop();
    bool isRunning() const;
    // "unix:/…/pulse/native"
    QString serverAddress() const;

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    QProcess m_process;
    QByteArray m_previousServer;
    bool m_hadPreviousServer = false;
    bool m_running = false;
};

} // namespace qvtest
