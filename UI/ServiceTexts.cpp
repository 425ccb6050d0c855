#include "UI/ServiceTexts.h"

#include "Platform/ServiceMessage.h"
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

// A recorded service message, said in the interface language from its data.
QString rendered(const Localization &loc, const ServiceMessage &m)
{
    using S = ServiceMessage::Sentence;
    QString cause;
    switch (m.storeCause) {
    case ServiceMessage::StoreCause::notADatabase:
        cause = loc.text(QStringLiteral("файл не является базой данных"));
        break;
    case ServiceMessage::StoreCause::notALibrary:
        cause = loc.text(QStringLiteral("файл не является библиотекой Quorvel"));
        break;
    case ServiceMessage::StoreCause::writtenByNewerVersion:
        cause = loc.text(QStringLiteral("библиотека записана более новой версией Quorvel"));
        break;
    case ServiceMessage::StoreCause::none:
        break;
    }
    // SQLite's primary result codes for a file that is not, or no longer, a database.
    constexpr int kSqliteCorrupt = 11, kSqliteNotADatabase = 26;
    if (cause.isEmpty() && m.sqliteResult == kSqliteNotADatabase)
        cause = loc.text(QStringLiteral("файл не является базой данных"));
    if (cause.isEmpty() && m.sqliteResult == kSqliteCorrupt)
        cause = loc.text(QStringLiteral("база данных повреждена"));
    if (cause.isEmpty() && m.systemError != 0) {
        for (const SystemError &error : kSystemErrors)
            if (error.code == m.systemError)
                cause = loc.text(QString::fromUtf16(error.key));
        if (cause.isEmpty() && m.reason.isEmpty())
            cause = QString::fromLocal8Bit(std::strerror(m.systemError));
    }
    if (cause.isEmpty())
        cause = localizedSystemErrors(loc, m.reason);

    const char16_t *key = nullptr;
    switch (m.sentence) {
    case S::cannotRead: key = u"Не удалось прочитать «%@»: %@"; break;
    case S::cannotWrite: key = u"Не удалось записать «%@»: %@"; break;
    case S::cannotReplace: key = u"Не удалось заменить «%@»: %@"; break;
    case S::cannotKeepOwner: key = u"Не удалось сохранить владельца «%@»: %@"; break;
    case S::cannotSetPermissions: key = u"Не удалось задать права доступа к «%@»: %@"; break;
    case S::cannotFlush: key = u"Не удалось сбросить на диск «%@»: %@"; break;
    case S::cannotCreateTemporaryBeside: key = u"Не удалось создать временный файл рядом с «%@»: %@"; break;
    case S::cannotCreateTemporaryFileIn: key = u"Не удалось создать временный файл в «%@»: %@"; break;
    case S::cannotCreateTemporaryFolderIn: key = u"Не удалось создать временную папку в «%@»: %@"; break;
    case S::cannotCreateFolder: key = u"Не удалось создать папку «%@»: %@"; break;
    case S::cannotReadAttributes: key = u"Не удалось прочитать расширенные атрибуты «%@»: %@"; break;
    case S::cannotKeepAttributes: key = u"Не удалось сохранить расширенные атрибуты «%@»: %@"; break;
    case S::cannotLink: key = u"Не удалось создать ссылку на «%@»: %@"; break;
    case S::cannotMoveTo: key = u"Не удалось переместить файл в «%@»: %@"; break;
    case S::cannotUseTrashFolder: key = u"Не удалось использовать папку Корзины «%@»: %@"; break;
    case S::storeUnopenable: key = u"Не удалось открыть хранилище библиотеки «%@»: %@"; break;
    case S::trashNotFound: return loc.text(QStringLiteral("Корзина не найдена"));
    case S::noDataFolderForTrash: return loc.text(QStringLiteral("Нет папки данных для Корзины"));
    }
    return fillPlaceholders(loc.text(QString::fromUtf16(key)), {m.item, cause});
}

} // namespace

QString localizedServiceText(const Localization &loc, const QString &message)
{
    QString text = message;
    // The services' messages that are known as data: said from it, wherever they stand.
    for (const ServiceMessage &m : recordedServiceMessagesIn(text)) {
        const QString english = m.english();
        if (text.contains(english))
            text.replace(english, rendered(loc, m));
    }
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
