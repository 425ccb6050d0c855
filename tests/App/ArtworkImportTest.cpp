#include "TagEditFixture.h"

#include "Core/Services/ArtworkImageCheck.h"

#include "support/Fifo.h"

#include <QFile>

using namespace qv;

using namespace qvtest;
using namespace qvtest::tagedit;

namespace {

const QString readFailure = QStringLiteral("Не удалось прочитать выбранную обложку: ");

struct RejectedCase {
    const char *name;
    // Makes the chosen file in the folder and gives its path.
    QString (*make)(const QString &dir);
};
void PrintTo(const RejectedCase &c, std::ostream *out) { *out << c.name; }

class ArtworkImportRejected : public ::testing::TestWithParam<RejectedCase> {};

} // namespace

// The first chosen image becomes the draft's artwork: the bytes, then the mode, as two changes;
// the other fields and the files stay as they are, and the other chosen files are not read.
TEST(ArtworkImport, FirstImageBecomesTheDraftsArtwork)
{
    TagEditSession s({QStringLiteral("a.mp3")});
    ASSERT_TRUE(s.restored);
    const QString cover = s.dir.path() + QStringLiteral("/cover.png");
    ASSERT_TRUE(makeCoverImage(cover));
    const FileState track = fileState(s.paths[0]);
    s.select({0});
    MetadataEditDraft draft = s.freshDraft();
    draft.title = {true, QStringLiteral("Kept")};
    s.model->setMetadataEditDraft(draft);
    s.drafts.clear();

    s.model->handleArtworkImport({{fileURL(cover), fileURL(s.dir.path() + QStringLiteral("/missing.png"))}, std::nullopt});
    EXPECT_TRUE(s.drafts.isEmpty()); // read in a task, never in the calling turn
    ASSERT_TRUE(waitUntil([&] { return s.drafts.size() == 2; }));
    EXPECT_EQ(s.drafts[0].artworkData, readFile(cover));
    EXPECT_EQ(s.drafts[0].artworkMode, ArtworkEditMode::unchanged);
    EXPECT_EQ(s.drafts[1].artworkMode, ArtworkEditMode::replace);
    EXPECT_EQ(s.model->metadataEditDraft().title, draft.title);
    EXPECT_FALSE(s.model->isLibraryErrorPresented());
    EXPECT_EQ(fileState(s.paths[0]), track);
    EXPECT_TRUE(s.artworkFiles().isEmpty());

    // An empty choice changes nothing.
    s.model->handleArtworkImport({{}, std::nullopt});
    waitUntil([] { return false; }, std::chrono::milliseconds(50));
    EXPECT_EQ(s.drafts.size(), 2);
}

TEST(ArtworkImport, ImporterErrorIsShownAndTheDraftKept)
{
    TagEditSession s(QStringList{});
    ASSERT_TRUE(s.restored);
    const MetadataEditDraft draft = s.model->metadataEditDraft();
    s.model->handleArtworkImport({{}, QStringLiteral("Permission denied")});
    EXPECT_TRUE(s.model->isLibraryErrorPresented());
    EXPECT_EQ(s.model->libraryErrorMessage(),
              QStringLiteral("Не удалось получить доступ к выбранной обложке: Permission denied"));
    EXPECT_EQ(s.model->libraryStatus()->severity, Severity::error);
    EXPECT_EQ(s.model->metadataEditDraft(), draft);
}

// Anything that is not an image Qt decodes, or is larger than 50 MB, is refused like a file
// that cannot be read: the read error's text is shown and the draft keeps its earlier artwork.
TEST_P(ArtworkImportRejected, IsReportedAsUnreadable)
{
    TagEditSession s(QStringList{});
    ASSERT_TRUE(s.restored);
    MetadataEditDraft draft = s.model->metadataEditDraft();
    draft.artworkMode = ArtworkEditMode::replace;
    draft.artworkData = QByteArray("earlier");
    s.model->setMetadataEditDraft(draft);
    const QString path = GetParam().make(s.dir.path());
    const ArtworkCache::LoadOutcome outcome = ArtworkCache::loadNow(fileURL(path));
    const QString reason = outcome.error;
    ASSERT_FALSE(reason.isEmpty());
    EXPECT_TRUE(reason.contains(path)) << qPrintable(reason);
    ASSERT_TRUE(outcome.failure);
    EXPECT_EQ(outcome.failure->english(), reason);

    s.model->handleArtworkImport({{fileURL(path)}, std::nullopt});
    ASSERT_TRUE(waitUntil([&] { return s.model->isLibraryErrorPresented(); }));
    EXPECT_EQ(s.model->libraryErrorMessage(), readFailure + reason);
    EXPECT_EQ(s.model->libraryStatus(), (Status{readFailure + reason, Severity::error}));
    // The reason travels as data to the alert and the status line, which say it from that.
    EXPECT_EQ(s.model->libraryErrorServiceMessages(), ServiceMessages{*outcome.failure});
    EXPECT_EQ(s.model->libraryStatus()->serviceMessages, ServiceMessages{*outcome.failure});
    EXPECT_EQ(s.model->metadataEditDraft(), draft);
}

INSTANTIATE_TEST_SUITE_P(
    Files, ArtworkImportRejected,
    ::testing::Values(
        RejectedCase{"Missing", [](const QString &dir) { return dir + QStringLiteral("/nothing.png"); }},
        RejectedCase{"Folder",
                     [](const QString &dir) {
                         const QString p = dir + QStringLiteral("/folder.png");
                         QDir().mkpath(p);
                         return p;
                     }},
        RejectedCase{"Empty",
                     [](const QString &dir) {
                         const QString p = dir + QStringLiteral("/empty.png");
                         writeFile(p, {});
                         return p;
                     }},
        RejectedCase{"TextFile",
                     [](const QString &dir) {
                         const QString p = dir + QStringLiteral("/notes.png");
                         writeFile(p, "just some words, not a picture\n");
                         return p;
                     }},
        RejectedCase{"PngHeaderOnly",
                     [](const QString &dir) {
                         const QString p = dir + QStringLiteral("/broken.png");
                         writeFile(p, QByteArray("\x89PNG\r\n\x1a\n", 8) + QByteArray(200, 'x'));
                         return p;
                     }},
        RejectedCase{"LargerThan50MB",
                     [](const QString &dir) {
                         // A real image followed by padding: it decodes, but is too large to copy
                         // into every selected file.
                         const QString p = dir + QStringLiteral("/huge.png");
                         makeCoverImage(p);
                         QFile f(p);
                         f.open(QIODevice::ReadWrite);
                         f.resize(qv::maxArtworkBytes + 1);
                         return p;
                     }}),
    [](const auto &info) { return std::string(info.param.name); });

// A named pipe chosen as the image is refused at once: a read would wait for a writer that never
// comes, and every later read or store of the artwork cache would wait behind it.
TEST(ArtworkImport, NamedPipeIsRefusedWithoutWaiting)
{
    TagEditSession s(QStringList{});
    ASSERT_TRUE(s.restored);
    const MetadataEditDraft draft = s.model->metadataEditDraft();
    const QString path = s.dir.path() + QStringLiteral("/pipe.png");
    ScopedFifo fifo(path);
    ASSERT_TRUE(fifo.made());

    s.model->handleArtworkImport({{fileURL(path)}, std::nullopt});
    if (!waitUntil([&] { return s.model->isLibraryErrorPresented(); }, std::chrono::seconds(10))) {
        fifo.release();
        FAIL() << "the artwork read waited on a named pipe";
    }
    EXPECT_EQ(s.model->libraryErrorMessage(),
              readFailure + QStringLiteral("Could not read “%1”: it is not a regular file.").arg(path));
    EXPECT_EQ(s.model->metadataEditDraft(), draft);
}
