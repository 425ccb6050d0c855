#pragma once

#include "tests/support/Fixtures.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <fcntl.h>
#include <unistd.h>

namespace qvtest {

// A copy of a file under a name holding a byte that is not UTF-8 (0xFF), made and removed by
// its exact bytes (Qt's text paths can reach neither). Removed on destruction.
class NonUtf8Copy {
public:
    NonUtf8Copy(const QString &source, const QString &folder, const QByteArray &stem)
    {
        const QByteArray target
            = QFile::encodeName(folder) + "/" + stem + "\xff." + QFile::encodeName(QFileInfo(source).suffix());
        const QByteArray bytes = readFile(source);
        const int fd = ::open(target.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0)
            return;
        const bool written = !bytes.isEmpty() && ::write(fd, bytes.constData(), std::size_t(bytes.size())) == bytes.size();
        ::close(fd);
        if (written)
            m_path = target;
        else
            ::unlink(target.constData());
    }
    ~NonUtf8Copy()
    {
        if (!m_path.isEmpty())
            ::unlink(m_path.constData());
    }
    NonUtf8Copy(const NonUtf8Copy &) = delete;
    NonUtf8Copy &operator=(const NonUtf8Copy &) = delete;

    // Empty when the copy could not be made.
    const QByteArray &path() const { return m_path; }

private:
    QByteArray m_path;
};

} // namespace qvtest
