#include "Command.h"

#include "Platform/Allocator.h"

#include <QCoreApplication>

#include <clocale>
#include <cstdio>
#include <map>

namespace qvtool {
namespace {
std::map<QString, Command> &commands()
{
    static std::map<QString, Command> all;
    return all;
}
} // namespace

void registerCommand(Command command)
{
    QString name = command.name;
    commands().emplace(std::move(name), std::move(command));
}

void printLine(const QString &line)
{
    std::fputs(line.toUtf8().constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void printError(const QString &line)
{
    std::fputs(line.toUtf8().constData(), stderr);
    std::fputc('\n', stderr);
}

} // namespace qvtool

int main(int argc, char *argv[])
{
    // `qvtool import` drives the view model as the application does, with its allocator.
    qv::keepLargeBlocksInHeap();
    QCoreApplication::setApplicationName(QStringLiteral("Quorvel"));
    QCoreApplication::setOrganizationName(QStringLiteral("Quorvel"));
    QCoreApplication app(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    QStringList args = app.arguments().mid(1);
    auto &all = qvtool::commands();
    if (args.isEmpty() || !all.count(args.first())) {
        qvtool::printError(QStringLiteral("usage: qvtool COMMAND [ARGS…]\ncommands:"));
        for (const auto &[name, command] : all)
            qvtool::printError(QStringLiteral("  ") + command.usage);
        return 2;
    }
    const QString name = args.takeFirst();
    return all.at(name).run(args);
}
