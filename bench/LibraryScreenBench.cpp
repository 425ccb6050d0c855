// The library screen at a large library: the time to show it, to apply one search keystroke
// (the model's update and the repaint it causes), to paint one page of scrolling, and the heap
// the table adds per track beyond the library itself. The view model's services are in-memory
// stand-ins that answer at once.
//
// usage: bench_LibraryScreenBench [TRACKS]   (default 100000; artwork on one track in 20)

#include "Platform/Allocator.h"
#include "App/AppViewModel.h"
#include "Features/Conversion/ViewModel/ConversionQueueViewModel.h"
#include "Features/Library/LibraryToolbarView.h"
#include "Features/Library/LibraryView.h"
#include "Features/Library/TrackListView.h"
#include "Core/Localization/Localization.h"

#include "ScreenBench.h"

#include "support/AsyncTest.h"
#include "support/LibraryStoreFixtures.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QLineEdit>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>

#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

using namespace qv;

namespace {

class Scanner final : public LibraryScanning {
public:
    QCoro::Task<AudioLibraryScanResult> scan(QList<QUrl> urls) override { co_return AudioLibraryScanResult{urls, 0}; }
};

class Technical final : public TechnicalMetadataReading {
public:
    QCoro::Task<QList<AudioTechnicalMetadataResult>> analyze(QList<QUrl>) override { co_return {}; }
};

class Tags final : public TagReading {
public:
    QCoro::Task<QList<AudioMetadataReadResult>> read(QList<AudioFile>) override { co_return {}; }
};

class Store final : public LibraryStorage {
public:
    explicit Store(LibraryPersistenceSnapshot *stored) : m_stored(stored) {}
    QCoro::Task<std::optional<LibraryPersistenceSnapshot>> load() override { co_return *m_stored; }
    QCoro::Task<LibraryRestorationResult> restore(LibraryPersistenceSnapshot snapshot) override
    {
        co_return LibraryRestorationResult{snapshot.tracks, 0, {}};
    }
    QCoro::Task<> save(LibraryPersistenceSnapshot) override { co_return; }
    QCoro::Task<QHash<QUrl, QByteArray>> bookmarkData(QList<QUrl>) override { co_return {}; }

private:
    LibraryPersistenceSnapshot *m_stored;
};

double ms(const QElapsedTimer &t)
{
    return t.nsecsElapsed() / 1e6;
}

size_t heapInUse()
{
    malloc_trim(0);
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

double worst(const std::vector<double> &v)
{
    return v.empty() ? 0 : *std::max_element(v.begin(), v.end());
}

} // namespace

int main(int argc, char **argv)
{
    // As the application does, so the figures are the ones it shows.
    qv::keepLargeBlocksInHeap();
    qvbench::prepareScreenBench();
    QApplication app(argc, argv);
    qvbench::styleScreenBench();
    const QStringList args = app.arguments().mid(1);
    const int count = args.isEmpty() ? 100000 : std::max(1, args[0].toInt());

    // Artwork on every twentieth track, each with an image of its own.
    QTemporaryDir artDir;
    LibraryPersistenceSnapshot stored;
    stored.tracks.reserve(count);
    for (int i = 0; i < count; ++i) {
        AudioFile track = qvtest::makeLibraryTrack(i, QStringLiteral("/bench/Music"));
        track.metadata.artworkLocation.reset();
        if (i % 20 == 0) {
            const QString path = artDir.filePath(QStringLiteral("art%1.jpg").arg(i));
            QImage image(300, 300, QImage::Format_RGB32);
            image.fill(QColor::fromHsv((i / 20) % 360, 160, 200));
            image.save(path, "JPG", 80);
            track.metadata.artworkLocation = QUrl::fromLocalFile(path);
        }
        stored.tracks.append({track, std::nullopt});
    }

    AppViewModelServices services;
    services.libraryScanner = std::make_unique<Scanner>();
    services.technicalMetadataExtractor = std::make_unique<Technical>();
    services.metadataExtractor = std::make_unique<Tags>();
    services.libraryPersistenceStore = std::make_unique<Store>(&stored);
    AppViewModel model(std::move(services));
    qvtest::waitUntil([&] { return !model.isRestoringLibrary(); }, std::chrono::minutes(5));
    // Let the restore's background work (duplicate groups) end.
    qvtest::waitUntil([] { return false; }, std::chrono::seconds(3));
    stored = {};
    ConversionQueueViewModel queue;
    Localization &loc = Localization::shared();

    // --- show: the first screen of the run (fonts and styles load then), and a later one ---
    const auto showScreen = [&](double &time) {
        QElapsedTimer clock;
        clock.start();
        auto *shown = new LibraryView(model, queue, loc, std::nullopt);
        shown->resize(1100, 812);
        shown->show();
        QApplication::processEvents();
        shown->repaint();
        time = ms(clock);
        return shown;
    };
    double coldShow = 0, showTime = 0;
    delete showScreen(coldShow);
    QApplication::processEvents();
    // The filter's own lazily built state belongs to the library, not to the table.
    (void)model.filteredRows(QString(), std::nullopt);
    const size_t heapBefore = heapInUse();
    LibraryView *view = showScreen(showTime);
    const size_t heapAfter = heapInUse();
    QElapsedTimer t;
    qv::TrackTable *table = view->trackList()->table();

    // --- one page of scrolling, painting only ---
    std::vector<double> scrollTimes;
    QScrollBar *bar = table->verticalScrollBar();
    for (int page = 0; page < 60; ++page) {
        bar->setValue(bar->value() + bar->pageStep());
        QApplication::processEvents();
        t.restart();
        table->viewport()->repaint();
        scrollTimes.push_back(ms(t));
    }

    // --- search keystrokes: the filter, the model's reset and the repaint ---
    QLineEdit *search = view->toolbar()->searchEdit();
    search->setFocus();
    std::vector<double> keyTimes;
    for (int round = 0; round < 5; ++round) {
        for (char c : {'m', 'i', 'x'}) {
            t.restart();
            QTest::keyClick(search, c);
            table->viewport()->repaint();
            keyTimes.push_back(ms(t));
        }
        for (int i = 0; i < 3; ++i) {
            t.restart();
            QTest::keyClick(search, Qt::Key_Backspace);
            table->viewport()->repaint();
            keyTimes.push_back(ms(t));
        }
    }

    double load[3] = {0, 0, 0};
    getloadavg(load, 3);
    std::printf("library screen at %d tracks, artwork on %d (ms unless noted)\n", int(model.library().size()),
                (count + 19) / 20);
    std::printf("load average %.2f %.2f %.2f\n", load[0], load[1], load[2]);
    std::printf("%-52s %10s %10s\n", "measure", "median", "worst");
    std::printf("%-52s %10.1f %10s\n", "show the first screen of the run (fonts load)", coldShow, "");
    std::printf("%-52s %10.1f %10s\n", "show the screen again (build, layout, first paint)", showTime, "");
    std::printf("%-52s %10.2f %10.2f\n", "search keystroke (filter, model reset, repaint)", median(keyTimes),
                worst(keyTimes));
    std::printf("%-52s %10.2f %10.2f\n", "page scroll, painting (thumbnails read on workers)", median(scrollTimes),
                worst(scrollTimes));
    std::printf("%-52s %10.1f %10s\n", "heap the screen adds, bytes per track",
                double(heapAfter > heapBefore ? heapAfter - heapBefore : 0) / model.library().size(), "");
    delete view;
    return 0;
}
