#include "Command.h"

#include "Platform/Allocator.h"
#include "Platform/FileUrl.h"
#include "Platform/Paths.h"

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

QString text(const QByteArray &argument)
{
    return QString::fromLocal8Bit(argument);
}

QByteArray pathBytes(const QByteArray &argument)
{
    return qv::standardizedPathBytes(argument);
}

QUrl fileUrl(const QByteArray &argument)
{
    return qv::fileUrlFromPathBytes(pathBytes(argument));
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
    // QCoreApplication::arguments() decodes the words as text, which turns a name that is not
    // valid in the locale's encoding into another name; the words are taken as bytes instead.
    qvtool::Arguments args;
    for (int i = 1; i < argc; ++i)
        args << QByteArray(argv[i]);
    auto &all = qvtool::commands();
    if (args.isEmpty() || !all.count(qvtool::text(args.first()))) {
        qvtool::printError(QStringLiteral("usage: qvtool COMMAND [ARGS…]\ncommands:"));
        for (const auto &[name, command] : all)
            qvtool::printError(QStringLiteral("  ") + command.usage);
        return 2;
    }
    const QString name = qvtool::text(args.takeFirst());
    return all.at(name).run(args);
}
