#pragma once

// The environment of a program that a benchmark starts in a home folder of its own.

#include <QProcessEnvironment>
#include <QString>

namespace qvbench {

// The caller's environment with none of its XDG folders: HOME is `home`, the runtime folder is
// below it, the session bus is one that is not there, and Qt uses `platform`.
inline QProcessEnvironment ownHomeEnvironment(const QString &home, const QString &platform)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const QString &key : env.keys())
        if (key.startsWith(QStringLiteral("XDG_")))
            env.remove(key);
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home + QStringLiteral("/run"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=") + home + QStringLiteral("/no-bus"));
    return env;
}

} // namespace qvbench
