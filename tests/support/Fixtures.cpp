/*
 * Helpers for running external programs and handling files and locales in tests. runFfmpeg adds
 * quiet, overwriting options to runProgram, which reports success only for a normal exit with code
 * 0 within the bound. MessagesLocale swaps LC_MESSAGES for its lifetime and restores the saved
 * name on destruction.
 */
#include "Fixtures.h"

#include "Platform/SystemErrorText.h"

#include <QFile>
#include <QProcess>

#include <clocale>
#include <cstring>

namespace qvtest {

QString ffmpegProgram()
{
    return QStringLiteral("/usr/bin/ffmpeg");
}

bool runProgram(const QString &program, const QStringList &arguments, QString *output, int timeoutMs)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    // Input comes from the null device, so a program that reads its input meets end of file
    // instead of waiting.
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(program, arguments);
    if (!process.waitForStarted(10000))
        return false;
    const bool finished = process.waitForFinished(timeoutMs);
    // Output is read even after a timeout, so the caller sees what was printed so far.
    if (output)
        *output = QString::fromUtf8(process.readAll());
    if (!finished) {
        // A program that overruns is killed and reaped before false is returned.
        process.kill();
        process.waitForFinished();
        return false;
    }
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

bool runFfmpeg(const QStringList &arguments, QString *output)
{
    // -y overwrites existing outputs, and the error log level keeps the merged output to real
    // errors.
    return runProgram(ffmpegProgram(),
                      QStringList{QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"),
                                  QStringLiteral("error"), QStringLiteral("-y")} + arguments,
                      output);
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool writeFile(const QString &path, const QByteArray &data)
{
    QFile f(path);
    // Succeeds only when every byte was written.
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(data) == data.size();
}

bool namesSystemError(const QString &text, int error)
{
    // Matches either the locale's strerror text or the untranslated one, so the check holds under
    // any message locale.
    return text.contains(QString::fromLocal8Bit(std::strerror(error))) || text.contains(qv::untranslatedErrorText(error));
}

// The current name is saved before the change so the destructor can restore it.
MessagesLocale::MessagesLocale(const char *name) : m_saved(std::setlocale(LC_MESSAGES, nullptr))
{
    // When the locale is unavailable, setlocale returns null and leaves the setting unchanged, so
    // m_valid is false and messages stay as they were.
    m_valid = std::setlocale(LC_MESSAGES, name) != nullptr;
}

MessagesLocale::~MessagesLocale()
{
    std::setlocale(LC_MESSAGES, m_saved.constData());
}

} // namespace qvtest
