#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace qvtest {

// Path of the ffmpeg program used to make fixtures (/usr/bin/ffmpeg).
QString ffmpegProgram();
// Runs a program with arguments (no shell); true when it exits 0. Output goes to *output.
bool runProgram(const QString &program, const QStringList &arguments, QString *output = nullptr,
                int timeoutMs = 120000);
// Runs ffmpeg with "-hide_banner -loglevel error -y" before the given arguments.
bool runFfmpeg(const QStringList &arguments, QString *output = nullptr);

// The whole content of a file; empty when it cannot be read.
QByteArray readFile(const QString &path);
// Replaces a file's content; true on success.
bool writeFile(const QString &path, const QByteArray &data);

// True when text names the system error (an errno value) in the C library's words: in this
// process's locale, or untranslated as ffmpeg (which sets no locale) prints it.
bool namesSystemError(const QString &text, int error);

// The C library's message language (that of strerror) set to a locale for the object's
// lifetime, as a desktop in that language sets it; isValid() is false where the locale is not
// installed. The previous setting comes back on destruction.
class MessagesLocale {
public:
    explicit MessagesLocale(const char *name);
    ~MessagesLocale();
    MessagesLocale(const MessagesLocale &) = delete;
    MessagesLocale &operator=(const MessagesLocale &) = delete;
    bool isValid() const { return m_valid; }

private:
    QByteArray m_saved;
    bool m_valid = false;
};

} // namespace qvtest
