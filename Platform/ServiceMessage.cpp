#include "Platform/ServiceMessage.h"

#include <QHash>
#include <QMutex>

#include <algorithm>
#include <cstring>
#include <deque>

namespace qv {

namespace {

constexpr std::size_t kKept = 512;

struct Kept {
    QMutex mutex;
    std::deque<std::pair<QString, ServiceMessage>> messages; // oldest first
};

Kept &kept()
{
    static Kept k;
    return k;
}

QString quoted(const QString &item)
{
    return QStringLiteral("\u201C") + item + QStringLiteral("\u201D");
}

} // namespace

QString ServiceMessage::englishCause() const
{
    switch (storeCause) {
    case StoreCause::notADatabase:
        return QStringLiteral("file is not a database");
    case StoreCause::notALibrary:
        return QStringLiteral("the file is not a Quorvel library");
    case StoreCause::writtenByNewerVersion:
        return QStringLiteral("the library was written by a newer version of Quorvel");
    case StoreCause::none:
        break;
    }
    if (!reason.isEmpty())
        return reason;
    if (systemError != 0)
        return QString::fromLocal8Bit(std::strerror(systemError));
    return {};
}

QString ServiceMessage::englishOpening(Sentence sentence)
{
    switch (sentence) {
    case Sentence::cannotRead:
        return QStringLiteral("Cannot read");
    case Sentence::cannotWrite:
        return QStringLiteral("Cannot write");
    case Sentence::cannotReplace:
        return QStringLiteral("Cannot replace");
    case Sentence::cannotKeepOwner:
        return QStringLiteral("Cannot keep the owner of");
    case Sentence::cannotSetPermissions:
        return QStringLiteral("Cannot set the permissions of");
    case Sentence::cannotFlush:
        return QStringLiteral("Cannot flush");
    case Sentence::cannotCreateTemporaryBeside:
        return QStringLiteral("Cannot create a temporary file beside");
    case Sentence::cannotCreateTemporaryFileIn:
        return QStringLiteral("Cannot create a temporary file in");
    case Sentence::cannotCreateTemporaryFolderIn:
        return QStringLiteral("Cannot create a temporary folder in");
    case Sentence::cannotCreateFolder:
        return QStringLiteral("Cannot create the folder");
    case Sentence::cannotReadAttributes:
        return QStringLiteral("Cannot read the extended attributes of");
    case Sentence::cannotKeepAttributes:
        return QStringLiteral("Cannot keep the extended attributes of");
    case Sentence::cannotLink:
        return QStringLiteral("Cannot make a link to");
    case Sentence::cannotMoveTo:
        return QStringLiteral("Cannot move the file to");
    case Sentence::cannotUseTrashFolder:
        return QStringLiteral("Cannot use the Trash folder");
    case Sentence::trashNotFound:
    case Sentence::noDataFolderForTrash:
    case Sentence::storeUnopenable:
        break;
    }
    return {};
}

QString ServiceMessage::english() const
{
    switch (sentence) {
    case Sentence::trashNotFound:
        return QStringLiteral("The Trash could not be found");
    case Sentence::noDataFolderForTrash:
        return QStringLiteral("No data folder for the Trash");
    case Sentence::storeUnopenable:
        return QStringLiteral("The library store \u201c%1\u201d could not be opened: %2").arg(item, englishCause());
    default:
        return englishOpening(sentence) + QStringLiteral(" ") + quoted(item) + QStringLiteral(": ") + englishCause();
    }
}

QString recordServiceMessage(const ServiceMessage &message)
{
    QString text = message.english();
    Kept &k = kept();
    QMutexLocker lock(&k.mutex);
    auto same = std::find_if(k.messages.begin(), k.messages.end(), [&](const auto &m) { return m.first == text; });
    if (same != k.messages.end())
        k.messages.erase(same);
    k.messages.emplace_back(text, message);
    while (k.messages.size() > kKept)
        k.messages.pop_front();
    return text;
}

std::vector<ServiceMessage> recordedServiceMessagesIn(const QString &text)
{
    std::vector<std::pair<QString, ServiceMessage>> found;
    {
        Kept &k = kept();
        QMutexLocker lock(&k.mutex);
        for (const auto &m : k.messages)
            if (!m.first.isEmpty() && text.contains(m.first))
                found.push_back(m);
    }
    std::stable_sort(found.begin(), found.end(),
                     [](const auto &a, const auto &b) { return a.first.size() > b.first.size(); });
    std::vector<ServiceMessage> out;
    out.reserve(found.size());
    for (auto &m : found)
        out.push_back(std::move(m.second));
    return out;
}

} // namespace qv
