#pragma once

#include "support/app/ViewModelFakes.h"

#include "support/AsyncTest.h"
#include "support/Fixtures.h"
#include "support/TagWriterFixtures.h"

#include "Core/Services/ArtworkCache.h"
#include "Core/Services/AudioMetadataWriter.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

#include <sys/stat.h>

namespace qvtest::tagedit {

using Severity = qv::AppViewModel::LibraryStatus::Severity;
using Status = qv::AppViewModel::LibraryStatus;

// What a file is on disk: its bytes and its modification time to the nanosecond.
struct FileState {
    QByteArray bytes;
    qint64 mtimeNs = -1;
    friend bool operator==(const FileState &, const FileState &) = default;
};

inline FileState fileState(const QString &path)
{
    FileState state;
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) == 0)
        state.mtimeNs = qint64(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    state.bytes = readFile(path);
    return state;
}

// The title a file holds, as mutagen reads it back; empty when it has none.
inline QString titleOnDisk(const QString &path)
{
    const QJsonObject tags = readTagsWithMutagen(path, mutagenKind(QFileInfo(path).suffix()));
    return tags.value(QStringLiteral("fields")).toObject().value(QStringLiteral("title")).toString();
}

// The bytes of the pictures a file holds, as mutagen reads them back.
inline QList<QByteArray> picturesOnDisk(const QString &path)
{
    const QJsonObject tags = readTagsWithMutagen(path, mutagenKind(QFileInfo(path).suffix()));
    QList<QByteArray> out;
    for (const QJsonValue &picture : tags.value(QStringLiteral("pictures")).toArray())
        out.append(QByteArray::fromHex(picture.toObject().value(QStringLiteral("data")).toString().toLatin1()));
    return out;
}

inline QString artworkName(const QUuid &id, const char *extension)
{
    return id.toString(QUuid::WithoutBraces).toUpper() + u'.' + QLatin1String(extension);
}

// A view model over the gated fakes whose library holds real audio files (made with the ffmpeg
// program), with its own artwork folder and the real tag writer (or one over another ffmpeg).
class TagEditSession {
public:
    // names: file names (with folders, if any) created in the session's folder, in library order.
    // prepare: called for each new file and its stored record before the library is restored
    // (to tag the file with other programs and record what an import reads from it).
    using Prepare = std::function<void(const QString &path, qv::AudioFile &record, const QString &artworkFolder)>;
    // otherTracks: records after those, of files that are never made (a larger library).
    explicit TagEditSession(const QStringList &names,
                            std::shared_ptr<qv::AudioMetadataWriter> writer = std::make_shared<qv::AudioMetadataWriter>(),
                            const Prepare &prepare = {}, int otherTracks = 0)
    {
        artworkFolder = dir.path() + QStringLiteral("/Artwork");
        qv::LibraryPersistenceSnapshot snapshot;
        for (const QString &name : names) {
            const QString path = dir.path() + u'/' + name;
            QDir().mkpath(QFileInfo(path).absolutePath());
            if (!makeToneFile(path))
                ADD_FAILURE() << "ffmpeg could not make " << qPrintable(path);
            paths.append(path);
            snapshot.tracks.append(savedTrack(path));
            if (prepare)
                prepare(path, snapshot.tracks.back().audioFile, artworkFolder);
        }
        for (int i = 0; i < otherTracks; ++i)
            snapshot.tracks.append(savedTrack(dir.path() + QStringLiteral("/other/%1.mp3").arg(i)));
        world->stored = snapshot;
        qv::AppViewModelServices services = makeFakeServices(world);
        services.artworkCache = std::make_shared<qv::ArtworkCache>(artworkFolder);
        services.metadataWriter = std::move(writer);
        model = std::make_unique<qv::AppViewModel>(std::move(services));
        // One save at the end of each run unless a test asks for saves along the way.
        model->setTagRunSaveInterval(std::chrono::hours(1));
        QObject::connect(model.get(), &qv::AppViewModel::libraryStatusChanged, model.get(),
                         [this] { statuses.append(model->libraryStatus()); });
        QObject::connect(model.get(), &qv::AppViewModel::metadataEditDraftChanged, model.get(),
                         [this] { drafts.append(model->metadataEditDraft()); });
        QObject::connect(model.get(), &qv::AppViewModel::busyChanged, model.get(), [this] {
            if (wasApplying && !model->isApplyingMetadataEdits())
                ++runsEnded;
            wasApplying = model->isApplyingMetadataEdits();
        });
        restored = waitUntil([this] { return !model->isRestoringLibrary(); });
        // The restore may save once; the tests count the saves of their own runs.
        waitUntil([] { return false; }, std::chrono::milliseconds(20));
        savesBefore = world->saveCalls;
    }

    ~TagEditSession()
    {
        world->gate.releaseAll();
        waitUntil([this] { return !model->isApplyingMetadataEdits(); });
        waitUntil([] { return false; }, std::chrono::milliseconds(20));
    }

    QUuid id(int index) const { return model->library().at(index).id; }
    const qv::AudioFile *track(const QUuid &trackID) const
    {
        for (const qv::AudioFile &t : model->library())
            if (t.id == trackID)
                return &t;
        return nullptr;
    }
    const qv::AudioFile *storedTrack(const QUuid &trackID) const
    {
        if (!world->stored)
            return nullptr;
        for (const qv::PersistedLibraryTrack &t : world->stored->tracks)
            if (t.audioFile.id == trackID)
                return &t.audioFile;
        return nullptr;
    }

    // Selects the tracks at these positions and gives the draft the edit.
    void select(const QList<int> &indexes)
    {
        QSet<QUuid> ids;
        for (int i : indexes)
            ids.insert(id(i));
        model->setSelectedAudioFileIDs(ids);
    }
    qv::MetadataEditDraft freshDraft() const { return qv::MetadataEditDraft(model->selectedAudioFiles()); }

    // Starts a save and waits (bounded) for its end; false when it did not end.
    bool saveAndWait()
    {
        const int before = runsEnded;
        model->applyMetadataEditDraft();
        return waitUntil([&] { return runsEnded > before; }, std::chrono::seconds(60));
    }

    QStringList artworkFiles() const
    {
        return QDir(artworkFolder).entryList(QDir::Files, QDir::Name);
    }
    int runSaves() const { return world->saveCalls - savesBefore; }

    QTemporaryDir dir;
    QString artworkFolder;
    QStringList paths;
    std::shared_ptr<FakeWorld> world = std::make_shared<FakeWorld>();
    std::unique_ptr<qv::AppViewModel> model;
    QList<std::optional<Status>> statuses;
    QList<qv::MetadataEditDraft> drafts;
    bool restored = false;
    // Save runs that have ended, on any path.
    int runsEnded = 0;
    bool wasApplying = false;
    int savesBefore = 0;
};

} // namespace qvtest::tagedit
