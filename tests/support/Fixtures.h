#pragma once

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

} // namespace qvtest
