#include "UI/ServiceTexts.h"

#include "Platform/SystemErrorText.h"
#include "Platform/Text.h"
#include "UI/Localization/Localization.h"

#include <QRegularExpression>

#include <cerrno>
#include <cstring>
#include <vector>

namespace qv {

namespace {

// A service sentence: its English form with the quoted name and the reason as captures, and
// the localization key it is shown with ("%@" for each capture, in order).
struct Sentence {
    QRegularExpression english;
    QString key;
};

const std::vector<Sentence> &sentences()
{
    static const std::vector<Sentence> list = [] {
        // A quoted name in the typographic quotes the services write, then what went wrong up
        // to the end of the message.
        const QString name = QStringLiteral("\u201C(.*?)\u201D");
        const auto sentence = [&](const QString &head, const QString &tail, const char16_t *key) {
            return Sentence{QRegularExpression(QRegularExpression::escape(head) + name + tail,
                                               QRegularExpression::DotMatchesEverythingOption),
                            QString::fromUtf16(key)};
        };
        return std::vector<Sentence>{
            sentence(QStringLiteral("Could not use "), QStringLiteral(" as artwork: the file is larger than 50 MB\\."),
                     u"Не удалось использовать «%@» как обложку: файл больше 50 МБ."),
            sentence(QStringLiteral("Could not use "),
                     QStringLiteral(" as artwork: the file is not an image that can be shown\\."),
                     u"Не удалось использовать «%@» как обложку: файл не является изображением, которое можно показать."),
            sentence(QStringLiteral("Could not read "), QStringLiteral(": it is not a regular file\\."),
                     u"Не удалось прочитать «%@»: это не обычный файл."),
            sentence(QStringLiteral("Could not read "), QStringLiteral(": (.*)$"), u"Не удалось прочитать «%@»: %@"),
            sentence(QStringLiteral("Could not write "), QStringLiteral(": (.*)$"), u"Не удалось записать «%@»: %@"),
            sentence(QStringLiteral("Could not create the folder "), QStringLiteral(": (.*)$"),
                     u"Не удалось создать папку «%@»: %@"),
        };
    }();
    return list;
}

// The system's wording of the common errors (as the C library writes them here) and the key
// each is shown with.
struct SystemError {
    int code;
    const char16_t *key;
};
constexpr SystemError kSystemErrors[] = {
    {ENOENT, u"Нет такого файла или папки"},
    {EACCES, u"Доступ запрещён"},
    {EPERM, u"Операция не разрешена"},
    {EEXIST, u"Файл уже существует"},
    {ENOSPC, u"На диске не осталось места"},
    {EROFS, u"Файловая система доступна только для чтения"},
    {EISDIR, u"Это папка"},
    {ENOTDIR, u"Это не папка"},
    {ENOTEMPTY, u"Папка не пуста"},
    {EXDEV, u"Нельзя переместить на другой диск"},
};

QString localizedSystemErrors(const Localization &loc, QString text)
{
    // Our own errors carry the C library's text in the process locale, ffmpeg's lines carry
    // its untranslated text: both name the same error.
    for (const SystemError &error : kSystemErrors) {
        const QString key = QString::fromUtf16(error.key);
        for (const QString &system : {QString::fromLocal8Bit(std::strerror(error.code)),
                                      qv::untranslatedErrorText(error.code)}) {
            if (!system.isEmpty() && text.contains(system))
                text.replace(system, loc.text(key));
        }
    }
    // Qt's own wording of a file that is not there.
    static const QString qtNoFile = QStringLiteral("No such file or directory");
    if (text.contains(qtNoFile))
        text.replace(qtNoFile, loc.text(QStringLiteral("Нет такого файла или папки")));
    return text;
}

} // namespace

QString localizedServiceText(const Localization &loc, const QString &message)
{
    QString text = message;
    for (const Sentence &s : sentences()) {
        const QRegularExpressionMatch match = s.english.match(text);
        if (!match.hasMatch())
            continue;
        const QString pattern = loc.text(s.key);
        QString filled;
        if (match.lastCapturedIndex() >= 2)
            filled = fillPlaceholders(pattern, {match.captured(1), localizedSystemErrors(loc, match.captured(2))});
        else
            filled = fillPlaceholders(pattern, {match.captured(1)});
        text = text.left(match.capturedStart()) + filled + text.mid(match.capturedEnd());
        break;
    }
    return localizedSystemErrors(loc, text);
}

} // namespace qv
