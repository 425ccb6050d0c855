/*
 * Runs end-to-end tests over the real services and a real store file. RealModel wraps an
 * AppViewModel built with default services for a store path and counts importFinished signals. The
 * first test imports a folder of ffmpeg-made WAV files, restarts on the same store and expects an
 * equal library, then checks that re-importing finds nothing new. The second test starts on a
 * store of garbage bytes. It expects the failure as a status line only, an import that still
 * works, and the file's bytes left as they were.
 */
#include "App/AppViewModel.h"

#include "support/AsyncTest.h"
#include "support/Fixtures.h"
#include "support/MediaFixtures.h"

#include "Platform/FileUrl.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>

using namespace qv;

using namespace qvtest;
using Severity = AppViewModel::LibraryStatus::Severity;
using Status = AppViewModel::LibraryStatus;

namespace {

const qvtest::media::EncodedFormat &wavFormat()
{
    const auto &formats = qvtest::media::supportedFormats();
    // Returns the fixture format named "wav"; the list is searched on each call.
    return *std::find_if(formats.begin(), formats.end(),
                         [](const qvtest::media::EncodedFormat &f) { return std::string(f.name) == "wav"; });
}

// A view model over the real services, with its store in the given file.
struct RealModel {
    explicit RealModel(const QString &storePath)
        : model(std::make_unique<AppViewModel>(AppViewModelServices::makeDefault(storePath)))
    {
        // The model itself is the context object, so the counter connection ends when the model is
        // destroyed.
        QObject::connect(model.get(), &AppViewModel::importFinished, model.get(), [this] { ++finished; });
    }
    bool waitRestored() { return waitUntil([this] { return !model->isRestoringLibrary(); }); }
    bool importAndWait(const QList<QUrl> &urls)
    {
        // Compares against the count taken before the call, so imports that finished earlier
        // cannot satisfy the wait.
        const int before = finished;
        model->handleFileImport({urls, std::nullopt});
        return waitUntil([&] { return finished > before; }, std::chrono::seconds(120));
    }
    std::unique_ptr<AppViewModel> model;
    int finished = 0;
};

QUrl urlOf(const QString &path)
{
    // Encodes the path with the local file-name encoding before making the URL, so the URL holds
    // the bytes the file system uses.
    return qv::fileUrlFromPathBytes(QFile::encodeName(path));
}

TEST(RoundTrip, ImportedTracksComeBackUnchangedAfterARestart)
{
    QTemporaryDir dir;
    const QString music = dir.path() + "/Music";
    ASSERT_TRUE(QDir().mkpath(music));
    // Six seconds at 44100 Hz and five at 48000 Hz; the second file's duration is checked near 5.0
    // below.
    const QString first = qvtest::media::writeSignal(music, "one", "sin(440*2*PI*t)|sin(440*2*PI*t)", 6, 44100, wavFormat());
    const QString second = qvtest::media::writeSignal(music, "two", "0.5*sin(220*2*PI*t)|0.5*sin(330*2*PI*t)", 5, 48000, wavFormat());
    ASSERT_FALSE(first.isEmpty());
    ASSERT_FALSE(second.isEmpty());
    // Title and artist in the file's RIFF INFO list.
    const QString tagged = music + "/one.tagged.wav";
    // ffmpeg copies the stream into a tagged file, which then replaces the original under its
    // name.
    ASSERT_TRUE(runFfmpeg({"-i", first, "-c", "copy", "-metadata", "title=Round", "-metadata", "artist=Trip", tagged}));
    ASSERT_TRUE(QFile::remove(first));
    ASSERT_TRUE(QFile::rename(tagged, first));
    // A file that is not audio is skipped on import. That gives the "skipped: 1" part of the
    // status and makes the import a warning.
    ASSERT_TRUE(writeFile(music + "/notes.txt", "not audio"));
    const QString store = dir.path() + "/profile/library.sqlite";

    QList<AudioFile> imported;
    {
        // The scope destroys this model before the second run opens the same store file.
        RealModel run(store);
        ASSERT_TRUE(run.waitRestored());
        // A store that does not exist yet restores nothing and leaves no status line.
        EXPECT_EQ(run.model->libraryStatus(), std::nullopt);
        ASSERT_TRUE(run.importAndWait({urlOf(music)}));
        const auto status = run.model->libraryStatus();
        ASSERT_TRUE(status.has_value());
        EXPECT_EQ(status->message, QStringLiteral("Добавлено треков: 2. Технические метаданные прочитаны для всех "
                                                  "треков. Теги прочитаны для 2. Пропущено: 1. Библиотека сохранена."));
        EXPECT_EQ(status->severity, Severity::warning);
        imported = run.model->library();
        ASSERT_EQ(imported.size(), 2);
        EXPECT_EQ(imported[0].metadata.title, QStringLiteral("Round"));
        ASSERT_TRUE(imported[0].analysis.has_value());
        EXPECT_EQ(imported[0].analysis->codec, AudioCodec::wav);
        EXPECT_NEAR(imported[1].analysis->duration, 5.0, 0.05);
        EXPECT_EQ(run.model->trackBookmarks().size(), 2);
    }

    RealModel again(store);
    ASSERT_TRUE(again.waitRestored());
    EXPECT_EQ(again.model->libraryStatus(),
              (Status{QStringLiteral("Восстановлено треков из сохранённой библиотеки: 2."), Severity::information}));
    EXPECT_EQ(again.model->library(), imported);
    EXPECT_EQ(again.model->trackBookmarks().size(), 2);
    // Both tracks came from one imported folder, so only one source bookmark is kept.
    EXPECT_EQ(again.model->sourceBookmarks().size(), 1);

    // Importing the same folder again finds nothing new and saves nothing.
    ASSERT_TRUE(again.importAndWait({urlOf(music)}));
    EXPECT_EQ(again.model->libraryStatus(),
              (Status{QStringLiteral("Новых поддерживаемых аудиофайлов не найдено. Пропущено: 1."), Severity::warning}));
}

TEST(RoundTrip, UnreadableStoreIsReportedAndLeftAsItWas)
{
    QTemporaryDir dir;
    const QString store = dir.path() + "/library.sqlite";
    // 4096 bytes that cannot be a database, kept so the file can be compared afterwards.
    const QByteArray garbage(4096, 'x');
    ASSERT_TRUE(writeFile(store, garbage));
    const QString music = dir.path() + "/Music";
    ASSERT_TRUE(QDir().mkpath(music));
    ASSERT_FALSE(qvtest::media::writeSignal(music, "one", "sin(440*2*PI*t)", 3, 44100, wavFormat()).isEmpty());

    RealModel run(store);
    ASSERT_TRUE(run.waitRestored());
    const auto status = run.model->libraryStatus();
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status->severity, Severity::error);
    EXPECT_TRUE(status->message.startsWith(QStringLiteral("Не удалось восстановить сохранённую библиотеку: ")));
    // A failed restore shows only the status line and raises no alert.
    EXPECT_FALSE(run.model->isLibraryErrorPresented());

    ASSERT_TRUE(run.importAndWait({urlOf(music)}));
    // The import still fills the library, but its status ends with the save-failure sentence.
    EXPECT_TRUE(run.model->libraryStatus()->message.endsWith(QStringLiteral(" Не удалось сохранить библиотеку.")));
    EXPECT_EQ(run.model->library().size(), 1);
    // The store file must still hold the original garbage bytes.
    EXPECT_EQ(readFile(store), garbage);
}

} // namespace
