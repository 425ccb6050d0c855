/*
 * Tests for startConversion and selectDestinationFolder. SetUp builds a settings store in a
 * temporary directory, a fake converter that exits with 1 so every job fails, a conversion queue
 * and an app view model. Each test passes a ScriptedPanel's closure as the destination chooser;
 * the closure records the request and replies before returning. The tests then check the queued
 * jobs' destinations and settings, the remembered output folder and the selected section. The
 * parameterised suite imports real files, converts one of them into its own folder, and checks
 * that the destination name skips the library's files and that none of their bytes change.
 */
#include "App/AppSettings.h"
#include "App/AppViewModel.h"
#include "Core/Services/AudioConversionEngine.h"
#include "Features/Conversion/ViewModel/ConversionQueueViewModel.h"
#include "Features/Library/ViewModel/ConversionStart.h"
#include "Platform/UserDefaults.h"

#include "tests/support/AsyncTest.h"
#include "tests/support/FFmpegFake.h"
#include "tests/support/Fixtures.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QHash>
#include <QTemporaryDir>

#include <algorithm>
#include <optional>
#include <utility>

using namespace qv;

namespace {

using Format = ConversionSettings::OutputFormat;
using Selection = Navigation;

// A chooser that records what it was asked and answers as told.
struct ScriptedPanel {
    // Given back for every request as {confirmed, folder}, the same shape the cases below use.
    DestinationFolderAnswer answer;
    // Each request in the order it came; tests check the count to show whether the chooser opened.
    QList<DestinationFolderRequest> requests;
    // Run while the "dialog" is open, as the event loop runs on while a window-modal dialog is.
    std::function<void()> whileOpen;

    // The closure captures this, so the ScriptedPanel must outlive every call to it. It replies
    // before returning, after whileOpen, so startConversion already has its answer when the call
    // under test ends.
    DestinationFolderPanel panel()
    {
        return [this](const DestinationFolderRequest &r, const DestinationFolderReply &reply) {
            requests.append(r);
            if (whileOpen)
                whileOpen();
            reply(answer);
        };
    }
};

// What the installed chooser answered to selectDestinationFolder (the outer none: no answer).
using Answer = std::optional<std::optional<QUrl>>;
// The callback writes into a local by reference. If it is not called before
// selectDestinationFolder returns, the outer optional stays empty and means "no answer".
Answer askDestination(const std::optional<QUrl> &startingAt)
{
    Answer answer;
    selectDestinationFolder(startingAt, [&answer](std::optional<QUrl> folder) { answer = folder; });
    return answer;
}

class StartConversionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // The settings file lives in the temporary directory, so no test sees another test's
        // settings.
        settings = std::make_unique<AppSettings>(std::make_shared<qv::UserDefaults>(path(QStringLiteral("s.conf"))), 8);
        // 192 is checked later against every job's bitrate, to show that jobs copy the settings in
        // force when they are queued.
        settings->setMp3BitrateKbps(192);
        settings->setDefaultSampleRate(ConversionSettings::SampleRate::hz48000);
        // With structure not preserved, destinations are flat in the chosen folder: music/a.flac
        // becomes chosen/a.aiff.
        settings->setPreserveFolderStructure(false);
        // Every conversion fails at once: these tests look at what was queued, not at files.
        fake = std::make_unique<qvtest::FFmpegFake>(path(QStringLiteral("fake")), qvtest::FFmpegFake::Behaviour().exit(1));
        // The engine's only candidate is the fake program, so no real converter ever runs.
        auto engine = std::make_shared<AudioConversionEngine>(std::vector<FFmpegCommandRunner::Candidate>{{fake->program(), true}});
        queue = std::make_unique<ConversionQueueViewModel>(*settings, engine);
        app = std::make_unique<AppViewModel>(AppViewModelServices::makeDefault(path(QStringLiteral("library.sqlite"))));
        QDir().mkpath(path(QStringLiteral("music")));
        QDir().mkpath(path(QStringLiteral("chosen")));
    }
    // Jobs must end before the queue goes; the queue is reset before the app view model.
    void TearDown() override
    {
        EXPECT_TRUE(qvtest::waitUntil([&] { return !queue->hasActiveJobs(); }));
        queue.reset();
        app.reset();
    }

    QString path(const QString &name) const { return dir.path() + QLatin1Char('/') + name; }
    QUrl folder(const QString &name) const { return QUrl::fromLocalFile(path(name)); }
    static AudioFile track(const QString &p)
    {
        AudioFile f;
        f.id = QUuid::createUuid();
        f.url = QUrl::fromLocalFile(p);
        return f;
    }
    // Only the URLs matter here; these files are never written under music/.
    QList<AudioFile> two() const
    {
        return {track(path(QStringLiteral("music/a.flac"))), track(path(QStringLiteral("music/b.wav")))};
    }
    // Local paths of the queued jobs, in queue order, so comparisons check the order too.
    QStringList destinations() const
    {
        QStringList out;
        for (const ConversionJob &j : queue->jobs())
            out << j.destinationURL.toLocalFile();
        return out;
    }

    QTemporaryDir dir;
    std::unique_ptr<AppSettings> settings;
    std::unique_ptr<qvtest::FFmpegFake> fake;
    std::unique_ptr<ConversionQueueViewModel> queue;
    std::unique_ptr<AppViewModel> app;
};

} // namespace

// An empty selection returns before the chooser is asked, even though a folder answer is ready.
TEST_F(StartConversionTest, EmptySelectionDoesNothing)
{
    ScriptedPanel chooser;
    chooser.answer = {true, folder(QStringLiteral("chosen"))};
    startConversion({}, *queue, *app, chooser.panel());
    EXPECT_TRUE(chooser.requests.isEmpty());
    EXPECT_TRUE(queue->jobs().isEmpty());
    EXPECT_FALSE(queue->lastOutputFolder().has_value());
    EXPECT_EQ(app->selectedSection(), Selection::library());
}

TEST_F(StartConversionTest, ChooserEndingWithoutAFolderChangesNothing)
{
    struct Case {
        const char *name;
        DestinationFolderAnswer answer;
    };
    const Case cases[] = {
        {"cancelled", {false, std::nullopt}},
        {"cancelled with a folder shown", {false, QUrl::fromLocalFile(QStringLiteral("/somewhere"))}},
        {"confirmed without a folder", {true, std::nullopt}},
    };
    // A remembered folder that is gone is not used; the chooser opens there instead.
    const QUrl gone = folder(QStringLiteral("gone"));
    // The "gone" folder is never created, so the remembered folder is missing and the chooser must
    // open.
    queue->setLastOutputFolder(gone);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh panel in each case, so exactly one request is expected per case.
        ScriptedPanel chooser;
        chooser.answer = c.answer;
        startConversion(two(), *queue, *app, chooser.panel());
        ASSERT_EQ(chooser.requests.size(), 1);
        const DestinationFolderRequest &r = chooser.requests[0];
        EXPECT_EQ(r.prompt, QStringLiteral("Choose Destination"));
        // The chooser starts in the remembered folder even though it no longer exists.
        EXPECT_EQ(r.startingFolder, std::optional<QUrl>(gone));
        EXPECT_TRUE(r.foldersOnly);
        EXPECT_TRUE(r.allowsCreatingFolders);
        EXPECT_FALSE(r.allowsMultipleSelection);
        EXPECT_TRUE(queue->jobs().isEmpty());
        // Neither a cancel nor a confirm without a folder replaces the remembered folder.
        EXPECT_EQ(queue->lastOutputFolder(), std::optional<QUrl>(gone));
        EXPECT_EQ(app->selectedSection(), Selection::library());
    }
}

TEST_F(StartConversionTest, ChosenFolderIsRememberedAndReused)
{
    queue->setSelectedTargetFormat(Format::flac); // the toolbar's choice, not the default mp3
    ScriptedPanel chooser;
    chooser.answer = {true, folder(QStringLiteral("chosen"))};
    // The format picked while the modal chooser is open is the one used.
    chooser.whileOpen = [&] { queue->setSelectedTargetFormat(Format::aiff); };
    startConversion(two(), *queue, *app, chooser.panel());
    ASSERT_EQ(chooser.requests.size(), 1);
    // Nothing is remembered yet, so the request carries no starting folder.
    EXPECT_FALSE(chooser.requests[0].startingFolder.has_value());
    EXPECT_EQ(queue->lastOutputFolder(), std::optional<QUrl>(folder(QStringLiteral("chosen"))));
    EXPECT_EQ(app->selectedSection(), Selection::conversion());
    // The extension comes from aiff, the format set while the chooser was open, not from flac.
    EXPECT_EQ(destinations(), QStringList({path(QStringLiteral("chosen/a.aiff")), path(QStringLiteral("chosen/b.aiff"))}));
    // Built from the settings as they stand now, before the bitrate change below.
    ConversionSettings expected = settings->conversionSettings(Format::aiff);
    for (const ConversionJob &j : queue->jobs()) {
        EXPECT_EQ(j.settings, expected);
        EXPECT_EQ(j.settings.bitrate.kilobitsPerSecond, 192);
    }
    // Settings changed later reach only later jobs.
    settings->setMp3BitrateKbps(128);
    // The section is moved back to the library so that the next call's switch to conversion is
    // observable.
    app->setSelectedSection(Selection::library());

    // The remembered folder still exists: no chooser, the same folder.
    ScriptedPanel unused;
    // The remembered folder exists, so this panel must never be asked.
    startConversion({track(path(QStringLiteral("music/c.mp3")))}, *queue, *app, unused.panel());
    EXPECT_TRUE(unused.requests.isEmpty());
    ASSERT_EQ(queue->jobs().size(), 3);
    EXPECT_EQ(queue->jobs()[2].destinationURL.toLocalFile(), path(QStringLiteral("chosen/c.aiff")));
    // The new job has 128 while the first keeps 192: settings are copied when a job is queued.
    EXPECT_EQ(queue->jobs()[2].settings.bitrate.kilobitsPerSecond, 128);
    EXPECT_EQ(queue->jobs()[0].settings.bitrate.kilobitsPerSecond, 192);
    EXPECT_EQ(app->selectedSection(), Selection::conversion());
}

// The one-argument forms use the panel installed by setDestinationFolderPanel, so the
// ScriptedPanel must outlive those calls.
TEST_F(StartConversionTest, InstalledChooserServesTheOneArgumentForms)
{
    ScriptedPanel chooser;
    chooser.answer = {true, folder(QStringLiteral("chosen"))};
    setDestinationFolderPanel(chooser.panel());
    EXPECT_EQ(askDestination(folder(QStringLiteral("music"))), Answer(folder(QStringLiteral("chosen"))));
    ASSERT_EQ(chooser.requests.size(), 1);
    EXPECT_EQ(chooser.requests[0].startingFolder, std::optional<QUrl>(folder(QStringLiteral("music"))));
    startConversion(two(), *queue, *app);
    EXPECT_EQ(queue->jobs().size(), 2);
    // Without a chooser every question ends as cancelled.
    setDestinationFolderPanel({});
    // Answer(std::in_place) is an answer that holds no folder, as opposed to no answer at all.
    EXPECT_EQ(askDestination(std::nullopt), Answer(std::in_place)) << "answered, with no folder";
}

namespace {

struct BesideCase {
    const char *name;
    // File names written next to Intro.flac before the import.
    QStringList libraryFiles; // in music/, besides Intro.flac
    // The expected destination's file name, without the folder part.
    QString destination;      // in music/
};

class ConversionBesideLibraryTracks : public StartConversionTest,
                                      public ::testing::WithParamInterface<BesideCase> {};

// Converting Intro.flac to MP3 into its own folder: a library track's file there is never the
// destination, whatever the job's outcome; the next free name is taken instead.
TEST_P(ConversionBesideLibraryTracks, NeverWritesOverALibraryTrack)
{
    const BesideCase &c = GetParam();
    // Restoring must finish before the import, or the library size check could count restored
    // tracks.
    ASSERT_TRUE(qvtest::waitUntil([&] { return !app->isRestoringLibrary(); }));
    QList<QUrl> urls;
    QHash<QString, QByteArray> before;
    // Each file gets distinct bytes naming it, recorded so that an overwrite shows as a changed
    // value.
    for (const QString &name : QStringList{QStringLiteral("Intro.flac")} + c.libraryFiles) {
        const QString file = path(QStringLiteral("music/") + name);
        const QByteArray bytes = "library track " + name.toUtf8();
        ASSERT_TRUE(qvtest::writeFile(file, bytes));
        before.insert(file, bytes);
        urls.append(QUrl::fromLocalFile(file));
    }
    bool imported = false;
    QObject::connect(app.get(), &AppViewModel::importFinished, app.get(), [&] { imported = true; });
    app->handleFileImport({urls, std::nullopt});
    // The import gets up to 60 seconds.
    ASSERT_TRUE(qvtest::waitUntil([&] { return imported; }, std::chrono::seconds(60)));
    ASSERT_EQ(app->library().size(), urls.size());

    queue->setSelectedTargetFormat(Format::mp3);
    // The remembered folder is music/ and exists, so no chooser opens and the output lands beside
    // its source.
    queue->setLastOutputFolder(folder(QStringLiteral("music")));
    ScriptedPanel unused;
    const auto flac = std::find_if(app->library().cbegin(), app->library().cend(),
                                   [](const AudioFile &t) { return t.url.path().endsWith(QStringLiteral("/Intro.flac")); });
    ASSERT_NE(flac, app->library().cend());
    startConversion({*flac}, *queue, *app, unused.panel());
    // Joined with '|', so an extra job shows up as a mismatch. For example, with Intro.mp3 and
    // Intro 2.mp3 present, the expected name is Intro 3.mp3.
    EXPECT_EQ(destinations().join(u'|').toStdString(), path(QStringLiteral("music/") + c.destination).toStdString());
    // The fake fails each job; once none are active, every library file must still hold its
    // original bytes.
    ASSERT_TRUE(qvtest::waitUntil([&] { return !queue->hasActiveJobs(); }));
    for (auto it = before.constBegin(); it != before.constEnd(); ++it)
        EXPECT_EQ(qvtest::readFile(it.key()), it.value()) << it.key().toStdString();
}

// Each instance is named after its case, so failures show the scenario.
INSTANTIATE_TEST_SUITE_P(
    Names, ConversionBesideLibraryTracks,
    ::testing::Values(BesideCase{"SameStem", {QStringLiteral("Intro.mp3")}, QStringLiteral("Intro 2.mp3")},
                      BesideCase{"SameStemAndItsNextName",
                                 {QStringLiteral("Intro.mp3"), QStringLiteral("Intro 2.mp3")},
                                 QStringLiteral("Intro 3.mp3")},
                      BesideCase{"NoneBeside", {}, QStringLiteral("Intro.mp3")}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
