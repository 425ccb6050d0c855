#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>

#include <functional>

namespace qvtool {

// A command line's words as the system gave them. A file name is any bytes but '/' and NUL, and
// need not be valid in the locale's encoding, so names stay bytes until they reach the file
// system; only option words and values are read as text.
using Arguments = QList<QByteArray>;

// A subcommand: runs with its own arguments (after the name) and returns the exit status.
struct Command {
    QString name;
    QString usage;
    std::function<int(const Arguments &arguments)> run;
};

// An option word or value as text, in the locale's encoding.
QString text(const QByteArray &argument);
// A file name argument as the absolute, standardized path's exact bytes.
QByteArray pathBytes(const QByteArray &argument);
// A file name argument as the file URL of its exact bytes.
QUrl fileUrl(const QByteArray &argument);

// Each Cmd*.cpp registers its subcommand with a static Registration.
void registerCommand(Command command);
struct Registration {
    explicit Registration(Command command) { registerCommand(std::move(command)); }
};

// Writes one line to standard output / standard error.
void printLine(const QString &line);
void printError(const QString &line);

} // namespace qvtool
