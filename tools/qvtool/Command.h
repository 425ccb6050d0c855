#pragma once

#include <QString>
#include <QStringList>

#include <functional>

namespace qvtool {

// A subcommand: runs with its own arguments (after the name) and returns the exit status.
struct Command {
    QString name;
    QString usage;
    std::function<int(const QStringList &arguments)> run;
};

// Each Cmd*.cpp registers its subcommand with a static Registration.
void registerCommand(Command command);
struct Registration {
    explicit Registration(Command command) { registerCommand(std::move(command)); }
};

// Writes one line to standard output / standard error.
void printLine(const QString &line);
void printError(const QString &line);

} // namespace qvtool
