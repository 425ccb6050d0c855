#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <vector>

namespace qvtest {

// A stand-in for the ffmpeg program: a shell script written into a folder. Each run logs its
// arguments, its start and its end, then behaves as configured.
class FFmpegFake {
public:
    struct Behaviour {
        int exitCode = 0;
        QString stdoutText;           // printed first
        QString stderrText;           // printed second
        QByteArray rawStderr;         // printed as bytes after stderrText
        bool blockUntilReleased = false;
        bool ignoreTerminate = false; // SIGTERM does not end it (only SIGKILL does)
        QByteArray writeToLastArgument; // content written to the output path (the last argument)
        QString copyToLastArgument;     // a file whose bytes are written to the output path
        bool passThroughToRealFFmpeg = false; // after logging, exec /usr/bin/ffmpeg
        QByteArray extraScript; // shell lines run after the printing

        // Chainable setters (designated initialisers would warn about the omitted members).
        Behaviour &exit(int code) { exitCode = code; return *this; }
        Behaviour &out(const QString &t) { stdoutText = t; return *this; }
        Behaviour &err(const QString &t) { stderrText = t; return *this; }
        Behaviour &rawErr(const QByteArray &t) { rawStderr = t; return *this; }
        Behaviour &block() { blockUntilReleased = true; return *this; }
        Behaviour &ignoreTerm() { ignoreTerminate = true; return *this; }
        Behaviour &writeOutput(const QByteArray &t) { writeToLastArgument = t; return *this; }
        Behaviour &copyOutput(const QString &file) { copyToLastArgument = file; return *this; }
        Behaviour &realFFmpeg() { passThroughToRealFFmpeg = true; return *this; }
        Behaviour &script(const QByteArray &t) { extraScript = t; return *this; }
    };

    struct Run {
        QStringList arguments;
        double start = 0;
        double end = -1; // -1 while running or when killed
        bool terminated = false; // received SIGTERM
    };

    // folder: where the script and its logs live (must exist).
    FFmpegFake(const QString &folder, const Behaviour &behaviour);

    const QString &program() const { return m_program; }
    void release() const; // lets every blocked run finish
    std::vector<Run> runs() const; // in start order
    // Number of runs that have started so far.
    int startedCount() const;

private:
    QString m_folder;
    QString m_program;
};

} // namespace qvtest
