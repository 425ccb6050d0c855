#include "Platform/FileUrl.h"

namespace qv {

QUrl fileUrlFromPathBytes(const QByteArray &path)
{
    const QByteArray encoded = path.toPercentEncoding(QByteArrayLiteral("/!$&'()*+,;=:@"));
    return QUrl::fromEncoded(QByteArrayLiteral("file://") + encoded, QUrl::StrictMode);
}

QByteArray localPathBytes(const QUrl &url)
{
    if (!url.isLocalFile())
        return {};
    return QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
}

QString displayPath(const QUrl &url)
{
    return QString::fromUtf8(localPathBytes(url));
}

} // namespace qv
