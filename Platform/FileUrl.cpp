#include "Platform/FileUrl.h"

#include <QByteArray>

namespace qv {
namespace {

bool keptInPath(unsigned char c)
{
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
        return true;
    switch (c) {
    // unreserved
    case '-': case '.': case '_': case '~':
    // sub-delims
    case '!': case '$': case '&': case '\'': case '(': case ')':
    case '*': case '+': case ',': case ';': case '=':
    // path separators and the two characters a path segment may hold
    case ':': case '@': case '/':
        return true;
    default:
        return false;
    }
}

int hexValue(char16_t c)
{
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    if (c >= u'a' && c <= u'f')
        return c - u'a' + 10;
    if (c >= u'A' && c <= u'F')
        return c - u'A' + 10;
    return -1;
}

} // namespace

// Upper-case hex for every byte but the unreserved characters, sub-delims, ":", "@" and "/".
QByteArray percentEncodePathBytes(const QByteArray &bytes)
{
    static const char hex[] = "0123456789ABCDEF";
    QByteArray out;
    out.reserve(bytes.size() + bytes.size() / 4 + 8);
    for (const char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        if (keptInPath(c)) {
            out.append(char(c));
        } else {
            out.append('%');
            out.append(hex[c >> 4]);
            out.append(hex[c & 0x0F]);
        }
    }
    return out;
}

QString percentEncodePath(const QString &path)
{
    return QString::fromLatin1(percentEncodePathBytes(path.toUtf8()));
}

QString urlText(const QUrl &url)
{
    if (url.isLocalFile() && url.host().isEmpty() && !url.hasQuery() && !url.hasFragment()) {
        // From the path's bytes, not its decoded text: a file name that is not UTF-8 would
        // otherwise be stored as U+FFFD and name another file.
        // Made to measure: such texts are kept as keys of every track.
        const QByteArray path = percentEncodePathBytes(localPathBytes(url));
        QString text;
        text.reserve(7 + path.size());
        text += QLatin1StringView("file://");
        text += QLatin1StringView(path);
        return text;
    }
    return url.toString(QUrl::FullyEncoded);
}

QByteArray urlTextBytes(const QUrl &url)
{
    if (url.isLocalFile() && url.host().isEmpty() && !url.hasQuery() && !url.hasFragment()) {
        const QByteArray path = percentEncodePathBytes(localPathBytes(url));
        QByteArray text;
        text.reserve(7 + path.size());
        text += "file://";
        text += path;
        return text;
    }
    return url.toString(QUrl::FullyEncoded).toUtf8();
}

std::optional<QUrl> urlFromText(const QString &text)
{
    if (text.isEmpty())
        return std::nullopt;
    QUrl url(text, QUrl::StrictMode);
    if (!url.isValid())
        return std::nullopt;
    return url;
}

QUrl fileUrl(const QString &path)
{
    return QUrl::fromLocalFile(path);
}

QString lastPathComponent(const QUrl &url)
{
    QString path = url.path(QUrl::FullyDecoded);
    while (path.size() > 1 && path.endsWith(u'/'))
        path.chop(1);
    if (path == QLatin1String("/"))
        return path;
    return path.mid(path.lastIndexOf(u'/') + 1);
}

QString pathExtension(const QString &fileName)
{
    const qsizetype dot = fileName.lastIndexOf(u'.');
    if (dot < 0)
        return {};
    return fileName.mid(dot + 1);
}

QUrl fileUrlFromPathBytes(const QByteArray &path)
{
    return QUrl::fromEncoded(QByteArrayLiteral("file://") + percentEncodePathBytes(path), QUrl::StrictMode);
}

QUrl compactFileUrl(const QUrl &url)
{
    static const QString fileScheme = QStringLiteral("file");
    if (!url.isValid() || !url.isLocalFile() || !url.host().isEmpty() || url.port() != -1 || url.hasQuery()
        || url.hasFragment() || !url.userInfo().isEmpty())
        return url;
    QUrl compact;
    compact.setScheme(fileScheme);
    // The path Qt hands out may be a slice of the parsed text's buffer (with the scheme and
    // room for the encoded form around it), which the URL would then keep: copied to measure.
    QString path = url.path(QUrl::PrettyDecoded);
    path.squeeze();
    compact.setPath(path, QUrl::TolerantMode);
    if (compact != url || compact.toString(QUrl::FullyEncoded) != url.toString(QUrl::FullyEncoded))
        return url;
    return compact;
}

namespace {

// Percent-decoded to measure (these bytes are kept for every track): QByteArray's own decoder
// would keep the room of the encoded text, three times the size of a Cyrillic name.
QByteArray percentDecodedBytes(QStringView encoded)
{
    const char16_t *in = encoded.utf16();
    const qsizetype length = encoded.size();
    const auto escapeAt = [&](qsizetype i) {
        return in[i] == u'%' && i + 2 < length && hexValue(in[i + 1]) >= 0 && hexValue(in[i + 2]) >= 0;
    };
    qsizetype size = 0;
    for (qsizetype i = 0; i < length; i += escapeAt(i) ? 3 : 1)
        ++size;
    QByteArray out(size, Qt::Uninitialized);
    char *to = out.data();
    for (qsizetype i = 0; i < length;) {
        if (escapeAt(i)) {
            *to++ = char((hexValue(in[i + 1]) << 4) | hexValue(in[i + 2]));
            i += 3;
        } else {
            *to++ = char(in[i]);
            ++i;
        }
    }
    return out;
}

} // namespace

QByteArray localPathBytes(const QUrl &url)
{
    if (!url.isLocalFile())
        return {};
    return percentDecodedBytes(url.path(QUrl::FullyEncoded));
}

std::optional<QByteArray> pathBytesOfFileUrlText(QStringView text)
{
    // "file://" and a path that starts with one "/" (two would begin a host).
    static constexpr QLatin1StringView scheme("file://");
    if (!text.startsWith(scheme) || text.size() < 8 || text[7] != u'/' || (text.size() > 8 && text[8] == u'/'))
        return std::nullopt;
    const QStringView encoded = text.mid(7);
    const char16_t *in = encoded.utf16();
    const qsizetype length = encoded.size();
    for (qsizetype i = 0; i < length; ++i) {
        const char16_t c = in[i];
        if (c == u'%') {
            // Upper-case hex, of a byte the encoder escapes.
            const auto upperHex = [](char16_t h) { return (h >= u'0' && h <= u'9') || (h >= u'A' && h <= u'F'); };
            if (i + 2 >= length || !upperHex(in[i + 1]) || !upperHex(in[i + 2]))
                return std::nullopt;
            if (keptInPath(static_cast<unsigned char>((hexValue(in[i + 1]) << 4) | hexValue(in[i + 2]))))
                return std::nullopt;
            i += 2;
        } else if (c >= 0x80 || !keptInPath(static_cast<unsigned char>(c))) {
            return std::nullopt;
        }
    }
    return percentDecodedBytes(encoded);
}

QString displayPath(const QUrl &url)
{
    return QString::fromUtf8(localPathBytes(url));
}

} // namespace qv
