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

} // namespace qvtest
