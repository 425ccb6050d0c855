/*
 * Writes a bash script that logs every run into folder/log, keyed by the shell's process id, and
 * then acts as the Behaviour says. The test reads those logs back through startedCount() and
 * runs(). release() creates the file that blocked runs poll for. Outputs are ordered: stdout text,
 * stderr text, raw stderr bytes, the extra script, then the output-file writes, the optional
 * block, the end time and the exit code.
 */
#include "FFmpegFake.h"

#include "Fixtures.h"

#include <QDir>
#include <QFile>

#include <algorithm>

namespace qvtest {
FFmpegFake::FFmpegFake(const QString &folder, const Behaviour &b) : m_folder(folder)
{
    m_program = folder + QStringLiteral("/ffmpeg");
    QDir().mkpath(folder + QStringLiteral("/log"));
    // Wraps bytes in single quotes for the shell; an embedded quote closes, escapes and reopens,
    // so it's becomes 'it'\''s'.
    auto quote = [](const QByteArray &bytes) {
        QByteArray out = "'";
        for (char c : bytes) {
            if (c == '\'')
                out += "'\\''";
            else
                out += c;
        }
        return out + "'";
    };
    const QByteArray log = quote((folder + QStringLiteral("/log")).toUtf8());
    QByteArray s = "#!/bin/bash\n";
    s += "log=" + log + "\n";
    s += "id=$$\n";
    if (b.ignoreTerminate)
        s += "trap 'echo 1 > \"$log/term.$id\"' TERM\n";
    else
        s += "trap 'echo 1 > \"$log/term.$id\"; exit 143' TERM\n";
    // Arguments are written NUL-separated, so any argument text, spaces and newlines included,
    // survives intact.
    s += "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > \"$log/a.$id\"\n";
    s += "date +%s.%N > \"$log/s.$id\"\n";
    // Both files are written under temporary names and then renamed, so start.* and args.* never
    // appear half-written. A run counts as started only once its args file exists.
    s += "mv \"$log/s.$id\" \"$log/start.$id\"; mv \"$log/a.$id\" \"$log/args.$id\"\n";
    if (b.passThroughToRealFFmpeg) {
        s += "exec /usr/bin/ffmpeg \"$@\"\n";
    } else {
        if (!b.stdoutText.isEmpty())
            s += "printf '%s' " + quote(b.stdoutText.toUtf8()) + "\n";
        if (!b.stderrText.isEmpty())
            s += "printf '%s' " + quote(b.stderrText.toUtf8()) + " >&2\n";
        if (!b.rawStderr.isEmpty()) {
            QByteArray octal;
            for (char c : b.rawStderr)
                octal += "\\" + QByteArray::number(uchar(c), 8).rightJustified(3, '0');
            s += "printf '" + octal + "' >&2\n";
        }
        if (!b.extraScript.isEmpty())
            s += b.extraScript + "\n";
        if (!b.writeToLastArgument.isEmpty())
            s += "printf '%s' " + quote(b.writeToLastArgument) + " > \"${@: -1}\"\n";
        if (!b.copyToLastArgument.isEmpty())
            s += "cat " + quote(b.copyToLastArgument.toUtf8()) + " > \"${@: -1}\"\n";
        if (b.blockUntilReleased)
            s += "while [ ! -e \"$log/release\" ]; do sleep 0.02 & wait $!; done\n";
        s += "date +%s.%N > \"$log/end.$id\"\n";
        s += "exit " + QByteArray::number(b.exitCode) + "\n";
    }
    QFile f(m_program);
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write(s);
    f.close();
    // Made executable for the owner so it can be started as a program.
    f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

void FFmpegFake::release() const
{
    QFile f(m_folder + QStringLiteral("/log/release"));
    // Opening for writing creates the empty release file that the blocking loop polls every 0.02
    // seconds.
    f.open(QIODevice::WriteOnly);
}

int FFmpegFake::startedCount() const
{
    return int(QDir(m_folder + QStringLiteral("/log")).entryList({QStringLiteral("args.*")}, QDir::Files).size());
}

std::vector<FFmpegFake::Run> FFmpegFake::runs() const
{
    const QString log = m_folder + QStringLiteral("/log/");
    std::vector<Run> out;
    for (const QString &name : QDir(log).entryList({QStringLiteral("start.*")}, QDir::Files)) {
        // Strips "start." to leave the run's id.
        const QString id = name.mid(6);
        Run r;
        r.start = readFile(log + name).trimmed().toDouble();
        const QByteArray end = readFile(log + QStringLiteral("end.") + id).trimmed();
        // Without an end file the run is still going or was killed, so end stays -1.
        if (!end.isEmpty())
            r.end = end.toDouble();
        r.terminated = QFile::exists(log + QStringLiteral("term.") + id);
        QByteArray args = readFile(log + QStringLiteral("args.") + id);
        // The trailing NUL is dropped so splitting does not add an empty last argument. A run
        // without arguments leaves an empty file, whose single empty piece is then cleared.
        if (args.endsWith('\0'))
            args.chop(1);
        if (!args.isEmpty() || QFile::exists(log + QStringLiteral("args.") + id)) {
            for (const QByteArray &a : args.split('\0'))
                r.arguments << QString::fromUtf8(a);
            if (args.isEmpty())
                r.arguments.clear();
        }
        out.push_back(r);
    }
    // The directory lists files by name, so runs are sorted by their recorded start time.
    std::sort(out.begin(), out.end(), [](const Run &a, const Run &b) { return a.start < b.start; });
    return out;
}

} // namespace qvtest
