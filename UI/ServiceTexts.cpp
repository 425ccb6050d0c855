/*
 * Turns service messages, which are structured errors with a sentence kind, an item, cause fields
 * and an optional inner message, into interface-language text. localizedServiceMessage picks a key
 * for each sentence and fills it with the item, the cause, or both. localizedCause finds the
 * cause, trying an inner message first, then a store cause, the SQLite result and the system
 * error, and finally the raw reason with known system-error wordings replaced.
 * localizedServiceText takes a text that already holds the messages' English forms and replaces
 * each one from left to right. The text between them goes through the same system-error
 * replacement.
 */
#include "UI/ServiceTexts.h"

#include "Platform/SystemErrorText.h"
#include "Platform/Text.h"
#include "Core/Localization/Localization.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace qv {

namespace {

// The common system errors and the key each is shown with.
struct SystemError {
    int code;
    const char16_t *key;
};
// Both the wording scan in localizedSystemErrors and the systemError lookup in localizedCause read
// this table, so an error added here is recognised in both places.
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

// Words from outside that name a common system error (ffmpeg's lines carry the C library's
// untranslated text, our own texts its text in the process locale, Qt its own wording of a
// missing file): said in the interface language. Nothing else of them is touched.
QString localizedSystemErrors(const Localization &loc, QString text)
{
    for (const SystemError &error : kSystemErrors) {
        const QString key = QString::fromUtf16(error.key);
        // Each error is matched in both the process-locale wording and the untranslated one,
        // because outside text may carry either.
        for (const QString &system : {QString::fromLocal8Bit(std::strerror(error.code)),
                                      qv::untranslatedErrorText(error.code)}) {
            // An empty wording is skipped, because it would be contained in any text and replacing
            // it would insert the key everywhere.
            if (!system.isEmpty() && text.contains(system))
                text.replace(system, loc.text(key));
        }
    }
    // This is checked apart from the table because the loop's wordings depend on the locale. When
    // one of them already equals this text, it was replaced above and nothing is found here.
    static const QString qtNoFile = QStringLiteral("No such file or directory");
    if (text.contains(qtNoFile))
        text.replace(qtNoFile, loc.text(QStringLiteral("Нет такого файла или папки")));
    return text;
}

QString text(const Localization &loc, const char16_t *key)
{
    return loc.text(QString::fromUtf16(key));
}

// The cause of a message in the interface language.
QString localizedCause(const Localization &loc, const ServiceMessage &m)
{
    // A wrapped message's cause is the whole inner sentence, localized recursively, and it wins
    // over every other cause field.
    if (m.inner)
        return localizedServiceMessage(loc, *m.inner);
    switch (m.storeCause) {
    case ServiceMessage::StoreCause::notADatabase:
        return text(loc, u"файл не является базой данных");
    case ServiceMessage::StoreCause::notALibrary:
        return text(loc, u"файл не является библиотекой Quorvel");
    case ServiceMessage::StoreCause::writtenByNewerVersion:
        return text(loc, u"библиотека записана более новой версией Quorvel");
    case ServiceMessage::StoreCause::none:
        break;
    }
    // SQLite's primary result codes for a file that is not, or no longer, a database.
    constexpr int kSqliteCorrupt = 11, kSqliteNotADatabase = 26;
    // SQLite results are checked before the system error, so a damaged store is named as such even
    // when errno is also set.
    if (m.sqliteResult == kSqliteNotADatabase)
        return text(loc, u"файл не является базой данных");
    if (m.sqliteResult == kSqliteCorrupt)
        return text(loc, u"база данных повреждена");
    if (m.systemError != 0) {
        for (const SystemError &error : kSystemErrors)
            if (error.code == m.systemError)
                return text(loc, error.key);
        // A system error missing from the table uses the C library's locale text only when there
        // is no reason. Otherwise it falls through to the reason below.
        if (m.reason.isEmpty())
            return QString::fromLocal8Bit(std::strerror(m.systemError));
    }
    // A reason the service took from outside (an ffmpeg line, a library's text).
    return localizedSystemErrors(loc, m.reason);
}

} // namespace

QString localizedServiceMessage(const Localization &loc, const ServiceMessage &m)
{
    using S = ServiceMessage::Sentence;
    const char16_t *key = nullptr;    // "…«%@»: %@", the item and the cause
    const char16_t *itemKey = nullptr; // "…«%@»…", the item only
    const char16_t *causeKey = nullptr; // "…: %@", the cause only
    switch (m.sentence) {
    case S::cannotRead:
    // Each cannot/couldNot pair shares one sentence, so both read the same to the user.
    case S::couldNotRead: key = u"Не удалось прочитать «%@»: %@"; break;
    case S::cannotWrite:
    case S::couldNotWrite: key = u"Не удалось записать «%@»: %@"; break;
    case S::cannotCreateFolder:
    case S::couldNotCreateFolder: key = u"Не удалось создать папку «%@»: %@"; break;
    case S::cannotReplace: key = u"Не удалось заменить «%@»: %@"; break;
    case S::cannotKeepOwner: key = u"Не удалось сохранить владельца «%@»: %@"; break;
    case S::cannotSetPermissions: key = u"Не удалось задать права доступа к «%@»: %@"; break;
    case S::cannotFlush: key = u"Не удалось сбросить на диск «%@»: %@"; break;
    case S::cannotCreateTemporaryBeside: key = u"Не удалось создать временный файл рядом с «%@»: %@"; break;
    case S::cannotCreateTemporaryFileIn: key = u"Не удалось создать временный файл в «%@»: %@"; break;
    case S::cannotCreateTemporaryFolderIn: key = u"Не удалось создать временную папку в «%@»: %@"; break;
    case S::cannotReadAttributes: key = u"Не удалось прочитать расширенные атрибуты «%@»: %@"; break;
    case S::cannotKeepAttributes: key = u"Не удалось сохранить расширенные атрибуты «%@»: %@"; break;
    case S::cannotLink: key = u"Не удалось создать ссылку на «%@»: %@"; break;
    case S::cannotMoveTo: key = u"Не удалось переместить файл в «%@»: %@"; break;
    case S::cannotUseTrashFolder: key = u"Не удалось использовать папку Корзины «%@»: %@"; break;
    case S::storeUnopenable: key = u"Не удалось открыть хранилище библиотеки «%@»: %@"; break;
    // The same sentence is used with or without ": cause", depending on whether a systemError was
    // recorded.
    case S::storeFolderUncreatable:
        // Said with its cause, when one is known.
        if (m.systemError != 0)
            key = u"Не удалось создать папку «%@»: %@";
        else
            itemKey = u"Не удалось создать папку «%@».";
        break;
    case S::notARegularFile: itemKey = u"Не удалось прочитать «%@»: это не обычный файл."; break;
    case S::artworkTooLarge: itemKey = u"Не удалось использовать «%@» как обложку: файл больше 50 МБ."; break;
    case S::artworkNotAnImage:
        itemKey = u"Не удалось использовать «%@» как обложку: файл не является изображением, которое можно показать.";
        break;
    case S::destinationIsSource:
        itemKey = u"Назначение «%@» — это сам исходный файл: файл нельзя конвертировать сам в себя.";
        break;
    case S::storeKeptUnsaved: causeKey = u"%@. Библиотека не сохраняется, чтобы существующий файл остался как есть."; break;
    case S::conversionSaveFailed: causeKey = u"Не удалось сохранить сконвертированный файл в папку назначения: %@"; break;
    case S::tagReplaceFailed: causeKey = u"Не удалось заменить исходный файл обновлённым: %@"; break;
    case S::tagReadFailed: causeKey = u"Не удалось прочитать аудиофайл для записи тегов: %@"; break;
    case S::tagArtworkReadFailed: causeKey = u"Не удалось прочитать файл обложки: %@"; break;
    case S::trashNotFound: return text(loc, u"Корзина не найдена");
    case S::noDataFolderForTrash: return text(loc, u"Нет папки данных для Корзины");
    case S::destinationNotLocal: return text(loc, u"Назначение не является локальным файлом.");
    case S::conversionFailed: return text(loc, u"Конвертация не удалась.");
    case S::ffmpegMissing:
        return text(loc, u"Не найдена программа командной строки «ffmpeg». Quorvel нужен FFmpeg для конвертации и "
                         u"изменения метаданных. Установите его (например, «sudo apt install ffmpeg») или поместите "
                         u"рядом с приложением.");
    case S::ffmpegFailed:
        // The lines under the heading are ffmpeg's own words.
        return fillPlaceholders(text(loc, u"Сбой выполнения FFmpeg, код %d:"), {m.exitCode}) + u'\n'
               + localizedSystemErrors(loc, m.reason);
    case S::systemError: return localizedCause(loc, m);
    }
    // Unless a case returned, exactly one of the three keys is set: key takes the item and then
    // the cause, itemKey the item only, and causeKey the cause only.
    if (key)
        return fillPlaceholders(text(loc, key), {m.item, localizedCause(loc, m)});
    if (itemKey)
        return fillPlaceholders(text(loc, itemKey), {m.item});
    return fillPlaceholders(text(loc, causeKey), {localizedCause(loc, m)});
}

QString localizedServiceText(const Localization &loc, const QString &message, const ServiceMessages &messages)
{
    // Each message where it stands, the longest first: one may quote another.
    std::vector<std::pair<QString, const ServiceMessage *>> written;
    written.reserve(messages.size());
    for (const ServiceMessage &m : messages)
        written.emplace_back(m.english(), &m);
    // A later match replaces an earlier one only when it starts strictly before it. So of messages
    // found at the same place the longest wins, and an outer message quoting an inner one is taken
    // whole; stable_sort keeps equal lengths in their given order.
    std::stable_sort(written.begin(), written.end(),
                     [](const auto &a, const auto &b) { return a.first.size() > b.first.size(); });
    QString out;
    qsizetype from = 0;
    // Left to right, so that a said message is never scanned again.
    while (from < message.size()) {
        qsizetype at = -1;
        const std::pair<QString, const ServiceMessage *> *found = nullptr;
        for (const auto &w : written) {
            // An empty form would be found at `from` with length zero, and `from` would then never
            // advance.
            if (w.first.isEmpty())
                continue;
            const qsizetype i = message.indexOf(w.first, from);
            if (i >= 0 && (at < 0 || i < at)) {
                at = i;
                found = &w;
            }
        }
        if (!found) {
            // The rest of the text holds no message, so only its system-error wordings are
            // changed.
            out += localizedSystemErrors(loc, message.mid(from));
            break;
        }
        out += localizedSystemErrors(loc, message.mid(from, at - from));
        out += localizedServiceMessage(loc, *found->second);
        // Scanning resumes after the match: a message at 10 that is 25 long moves `from` to 35.
        from = at + found->first.size();
    }
    return out;
}

} // namespace qv
