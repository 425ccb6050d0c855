#include "Core/Services/ArtworkImageCheck.h"
#include "Features/Inspector/ArtworkWell.h"
#include "Features/Inspector/InspectorMetadataTab.h"
#include "InspectorTestFixture.h"
#include "WidgetProbe.h"
#include "support/AsyncTest.h"

#include <QBuffer>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QImageReader>
#include <QMimeData>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace qv;
using qvtest::InspectorFixture;

namespace {

class ArtworkWellTest : public InspectorFixture {
protected:
    void SetUp() override
    {
        InspectorFixture::SetUp();
        AudioMetadata a;
        a.title = QStringLiteral("Alpha");
        tags.insert(QStringLiteral("/m/a.mp3"), a);
        load({QStringLiteral("/m/a.mp3")});
        makeView();
        model().setInspectorTab(AppViewModel::InspectorTab::metadata);
        select({0});
        tab = view->metadataTab();
        ASSERT_NE(tab, nullptr);
        well = tab->artworkWell();
    }

    QString writeImage(const QString &name, const QColor &color, const char *format, QSize size = {24, 16})
    {
        QImage image(size, QImage::Format_RGB32);
        image.fill(color);
        const QString path = dir.filePath(name);
        EXPECT_TRUE(image.save(path, format));
        return path;
    }
    QString writeText(const QString &name, const QByteArray &bytes)
    {
        const QString path = dir.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }
    static QByteArray bytesOf(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    static std::unique_ptr<QMimeData> urls(const QList<QUrl> &list)
    {
        auto mime = std::make_unique<QMimeData>();
        mime->setUrls(list);
        return mime;
    }

    // A drag over the well; true when the well takes it.
    bool dragEnter(const QMimeData &mime)
    {
        QDragEnterEvent enter(well->well()->rect().center(), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(well->well(), &enter);
        return enter.isAccepted();
    }
    void dragLeave()
    {
        QDragLeaveEvent leave;
        QApplication::sendEvent(well->well(), &leave);
    }
    // Drops and, when the well took the drop, waits (bounded) for its read to end. The result:
    // whether the drop was taken, and whether it became the artwork.
    std::pair<bool, bool> drop(const QMimeData &mime)
    {
        dragEnter(mime);
        QSignalSpy finished(well, &ArtworkWell::dropFinished);
        QDropEvent event(QPointF(well->well()->rect().center()), Qt::CopyAction, &mime, Qt::LeftButton,
                         Qt::NoModifier);
        QApplication::sendEvent(well->well(), &event);
        EXPECT_FALSE(well->isTargeted());
        if (!event.isAccepted())
            return {false, false};
        EXPECT_TRUE(qvtest::waitUntil([&] { return finished.count() > 0; }));
        settleCovers();
        return {true, finished.count() > 0 && finished.first().first().toBool()};
    }

    const MetadataEditDraft &draft() { return model().metadataEditDraft(); }

    InspectorMetadataTab *tab = nullptr;
    ArtworkWell *well = nullptr;
};

TEST_F(ArtworkWellTest, ImageObjectBecomesPngAndReplacesTheArtwork)
{
    EXPECT_TRUE(well->currentArtwork().isNull());
    EXPECT_EQ(well->promptText(), QStringLiteral("Перетащите или нажмите «Заменить»"));
    EXPECT_FALSE(tab->saveButton()->isEnabled());

    QImage image(30, 20, QImage::Format_RGB32);
    image.fill(QColor(10, 200, 60));
    QMimeData mime;
    mime.setImageData(image);
    EXPECT_EQ(drop(mime), std::make_pair(true, true));
    ASSERT_TRUE(draft().artworkData.has_value());
    EXPECT_TRUE(draft().artworkData->startsWith("\x89PNG\r\n\x1a\n"));
    const QImage stored = QImage::fromData(*draft().artworkData, "PNG");
    EXPECT_EQ(stored.size(), QSize(30, 20));
    EXPECT_EQ(stored.pixelColor(3, 3), QColor(10, 200, 60));
    EXPECT_EQ(draft().artworkMode, ArtworkEditMode::replace);
    EXPECT_FALSE(well->currentArtwork().isNull());
    // Only the artwork changed: no field is marked, yet Save is enabled.
    EXPECT_FALSE(draft().title.isEnabled);
    EXPECT_TRUE(tab->saveButton()->isEnabled());
}

TEST_F(ArtworkWellTest, DroppedFilesAreTakenOnlyWhenTheyAreImagesWithinTheLimit)
{
    const QString jpeg = writeImage(QStringLiteral("cover.jpg"), QColor(220, 20, 20), "JPEG");
    const QString png = writeImage(QStringLiteral("second.png"), QColor(20, 20, 220), "PNG");
    const QString gif = writeImage(QStringLiteral("third.bmp"), QColor(20, 220, 20), "BMP");
    const QString text = writeText(QStringLiteral("notes.jpg"), "just some words, not a picture\n");
    // A real picture grown past the limit (sparse, so nothing large is written).
    const QString huge = writeImage(QStringLiteral("huge.png"), QColor(1, 2, 3), "PNG");
    {
        QFile file(huge);
        ASSERT_TRUE(file.resize(maxArtworkBytes + 1));
    }
    const MetadataEditDraft untouched = draft();

    // A text file and an oversized file are read and refused: the draft stays as it was.
    for (const QString &path : {text, huge}) {
        SCOPED_TRACE(path.toStdString());
        auto mime = urls({QUrl::fromLocalFile(path)});
        EXPECT_EQ(drop(*mime), std::make_pair(true, false));
        EXPECT_EQ(draft(), untouched);
        EXPECT_TRUE(well->currentArtwork().isNull());
    }
    // Only the first of several items counts, also when a later one is a picture.
    {
        auto mime = urls({QUrl::fromLocalFile(text), QUrl::fromLocalFile(png)});
        EXPECT_EQ(drop(*mime), std::make_pair(true, false));
        EXPECT_EQ(draft(), untouched);
    }
    // An address that is not a local file is refused at the door, first item or not.
    for (const QList<QUrl> &list : {QList<QUrl>{QUrl(QStringLiteral("http://example.com/cover.jpg"))},
                                    QList<QUrl>{QUrl(QStringLiteral("https://example.com/a.png")),
                                                QUrl::fromLocalFile(jpeg)}}) {
        auto mime = urls(list);
        EXPECT_FALSE(dragEnter(*mime));
        EXPECT_FALSE(well->isTargeted());
        EXPECT_EQ(drop(*mime), std::make_pair(false, false));
        EXPECT_EQ(draft(), untouched);
    }

    // A JPEG file gives its own bytes, unconverted.
    {
        auto mime = urls({QUrl::fromLocalFile(jpeg)});
        EXPECT_EQ(drop(*mime), std::make_pair(true, true));
        EXPECT_EQ(draft().artworkData, bytesOf(jpeg));
        EXPECT_EQ(draft().artworkMode, ArtworkEditMode::replace);
        EXPECT_FALSE(well->currentArtwork().isNull());
    }
    // Three files: the first one wins.
    {
        auto mime = urls({QUrl::fromLocalFile(png), QUrl::fromLocalFile(jpeg), QUrl::fromLocalFile(gif)});
        EXPECT_EQ(drop(*mime), std::make_pair(true, true));
        EXPECT_EQ(draft().artworkData, bytesOf(png));
    }
    // A refused file after an accepted one keeps the accepted picture.
    {
        auto mime = urls({QUrl::fromLocalFile(text)});
        EXPECT_EQ(drop(*mime), std::make_pair(true, false));
        EXPECT_EQ(draft().artworkData, bytesOf(png));
    }
}

TEST_F(ArtworkWellTest, RemoveThenDrop)
{
    // Remove works without any artwork: mode remove, the removed text, Save enabled.
    well->removeButton()->click();
    EXPECT_EQ(draft().artworkMode, ArtworkEditMode::remove);
    EXPECT_FALSE(draft().artworkData.has_value());
    EXPECT_EQ(well->promptText(), QStringLiteral("Обложка удалена"));
    EXPECT_TRUE(well->currentArtwork().isNull());
    EXPECT_TRUE(tab->saveButton()->isEnabled());

    const QString jpeg = writeImage(QStringLiteral("after.jpg"), QColor(240, 240, 0), "JPEG");
    auto mime = urls({QUrl::fromLocalFile(jpeg)});
    EXPECT_EQ(drop(*mime), std::make_pair(true, true));
    EXPECT_EQ(draft().artworkMode, ArtworkEditMode::replace);
    EXPECT_EQ(draft().artworkData, bytesOf(jpeg));
    EXPECT_FALSE(well->currentArtwork().isNull());

    // Remove after a replacement drops the bytes too.
    well->removeButton()->click();
    EXPECT_EQ(draft().artworkMode, ArtworkEditMode::remove);
    EXPECT_FALSE(draft().artworkData.has_value());
    EXPECT_TRUE(well->currentArtwork().isNull());

    loc->setLang(AppLanguage::en);
    EXPECT_EQ(well->promptText(), QStringLiteral("Artwork removed"));
    EXPECT_EQ(well->removeButton()->text(), QStringLiteral("Delete"));
    EXPECT_EQ(well->replaceButton()->text(), QStringLiteral("Replace"));
    // Both labels are 11 px, smaller than the button styles' own 13.
    EXPECT_EQ(well->replaceButton()->labelSize(), 11);
    EXPECT_EQ(well->removeButton()->labelSize(), 11);
}

TEST_F(ArtworkWellTest, ShowsTheFirstSelectedTracksArtwork)
{
    const QString red = writeImage(QStringLiteral("red.png"), QColor(250, 0, 0), "PNG");
    const QString blue = writeImage(QStringLiteral("blue.png"), QColor(0, 0, 250), "PNG");
    AudioMetadata b;
    b.artworkLocation = QUrl::fromLocalFile(red);
    tags.insert(QStringLiteral("/m/b.mp3"), b);
    AudioMetadata c;
    c.artworkLocation = QUrl::fromLocalFile(blue);
    tags.insert(QStringLiteral("/m/c.mp3"), c);
    ASSERT_TRUE(h->importAndWait({qvtest::fileURL(QStringLiteral("/m/b.mp3")), qvtest::fileURL(QStringLiteral("/m/c.mp3"))}));
    ASSERT_EQ(model().library().size(), 3);
    select({2, 1});
    ASSERT_FALSE(well->currentArtwork().isNull());
    EXPECT_EQ(well->currentArtwork().pixelColor(2, 2), QColor(250, 0, 0));
    // Replacement bytes win over the track's picture; Remove hides both.
    QImage green(8, 8, QImage::Format_RGB32);
    green.fill(QColor(0, 250, 0));
    QMimeData mime;
    mime.setImageData(green);
    EXPECT_EQ(drop(mime), std::make_pair(true, true));
    EXPECT_EQ(well->currentArtwork().pixelColor(2, 2), QColor(0, 250, 0));
    well->removeButton()->click();
    EXPECT_TRUE(well->currentArtwork().isNull());
    // A rebuild of the draft shows the track's picture again.
    select({2});
    EXPECT_EQ(well->currentArtwork().pixelColor(2, 2), QColor(0, 0, 250));
}

TEST_F(ArtworkWellTest, HoverStrokeTurnsAccentAtWidthTwo)
{
    QWidget *frame = well->well();
    const int x = frame->width() / 2;
    // A picture is shown, so the outline is solid and every pixel of the top edge can be probed.
    QImage image(40, 40, QImage::Format_RGB32);
    image.fill(QColor(200, 0, 0));
    QMimeData mime;
    mime.setImageData(image);
    ASSERT_EQ(drop(mime), std::make_pair(true, true));

    QImage idle = qv::test::grabWidget(*frame, QStringLiteral("artwork-well-idle"));
    EXPECT_TRUE(qv::test::colorNear(idle.pixelColor(x, 0), qv::test::over(Theme::Colors::border(), QColor(200, 0, 0))));
    EXPECT_TRUE(qv::test::colorNear(idle.pixelColor(x, 1), QColor(200, 0, 0)));

    QMimeData file;
    file.setUrls({QUrl::fromLocalFile(dir.filePath(QStringLiteral("any.png")))});
    ASSERT_TRUE(dragEnter(file));
    EXPECT_TRUE(well->isTargeted());
    const QImage hover = qv::test::grabWidget(*frame, QStringLiteral("artwork-well-hover"));
    EXPECT_TRUE(qv::test::colorNear(hover.pixelColor(x, 0), Theme::Colors::accentHover()));
    EXPECT_TRUE(qv::test::colorNear(hover.pixelColor(x, 1), Theme::Colors::accentHover()));
    EXPECT_TRUE(qv::test::colorNear(hover.pixelColor(x, 2), QColor(200, 0, 0)));

    dragLeave();
    EXPECT_FALSE(well->isTargeted());
    idle = qv::test::grabWidget(*frame, QStringLiteral("artwork-well-left"));
    EXPECT_TRUE(qv::test::colorNear(idle.pixelColor(x, 1), QColor(200, 0, 0)));

    // Without a picture the outline is dashed: the top edge alternates border and ground.
    well->removeButton()->click();
    const QImage dashed = qv::test::grabWidget(*frame, QStringLiteral("artwork-well-dashed"));
    const QColor line = qv::test::over(Theme::Colors::border(), Theme::Colors::bgPrimary());
    int onLine = 0, onGround = 0;
    for (int px = 20; px < frame->width() - 20; ++px) {
        const QColor c = dashed.pixelColor(px, 0);
        onLine += qv::test::colorNear(c, line) ? 1 : 0;
        onGround += qv::test::colorNear(c, Theme::Colors::bgPrimary()) ? 1 : 0;
    }
    EXPECT_GT(onLine, 10);
    EXPECT_GT(onGround, 10);
}

TEST_F(ArtworkWellTest, ClickOnTheWellOrReplaceAsksForTheImporter)
{
    EXPECT_FALSE(model().isArtworkImporterPresented());
    QTest::mouseClick(well->well(), Qt::LeftButton, Qt::NoModifier, QPoint(30, 40));
    EXPECT_TRUE(model().isArtworkImporterPresented());
    model().setArtworkImporterPresented(false);
    QTest::mouseClick(well->replaceButton(), Qt::LeftButton);
    EXPECT_TRUE(model().isArtworkImporterPresented());
    // Asking changes nothing in the draft.
    EXPECT_EQ(draft().artworkMode, ArtworkEditMode::unchanged);
}

} // namespace

namespace {

class ArtworkWellRaceTest : public ArtworkWellTest {
protected:
    // Sends the drop without running the event loop, so the read's completion comes later.
    void startDrop(const QMimeData &mime)
    {
        ASSERT_TRUE(dragEnter(mime));
        QDropEvent event(QPointF(well->well()->rect().center()), Qt::CopyAction, &mime, Qt::LeftButton,
                         Qt::NoModifier);
        QApplication::sendEvent(well->well(), &event);
        ASSERT_TRUE(event.isAccepted());
    }
};

TEST_F(ArtworkWellRaceTest, OnlyTheLastDropAndOnlyForTheSameSelectionWins)
{
    const QString first = writeImage(QStringLiteral("first.png"), QColor(250, 0, 0), "PNG");
    const QString second = writeImage(QStringLiteral("second.jpg"), QColor(0, 0, 250), "JPEG");
    auto a = urls({QUrl::fromLocalFile(first)});
    auto b = urls({QUrl::fromLocalFile(second)});
    QSignalSpy finished(well, &ArtworkWell::dropFinished);
    startDrop(*a);
    startDrop(*b);
    ASSERT_TRUE(qvtest::waitUntil([&] { return finished.count() == 2; }));
    EXPECT_EQ(draft().artworkData, bytesOf(second));

    // A read that ends after the selection changed belongs to a draft that is gone.
    AudioMetadata other;
    tags.insert(QStringLiteral("/m/z.mp3"), other);
    ASSERT_TRUE(h->importAndWait({qvtest::fileURL(QStringLiteral("/m/z.mp3"))}));
    select({0});
    finished.clear();
    startDrop(*a);
    model().setSelectedAudioFileIDs({id(1)});
    ASSERT_TRUE(qvtest::waitUntil([&] { return finished.count() == 1; }));
    EXPECT_FALSE(finished.first().first().toBool());
    EXPECT_EQ(draft(), MetadataEditDraft(model().selectedAudioFiles()));
}

} // namespace
