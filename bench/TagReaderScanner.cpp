// Reads the tags and covers of a generated set of tagged files (all containers) and compares
// the rate with one mutagen process reading the same tags and pictures; then scans a tree of
// 100,000 entries. Prints the figures; never run by CTest.
#include "Core/Services/ArtworkCache.h"
#include "Core/Services/AudioLibraryScanner.h"
#include "Core/Services/AudioMetadataExtractor.h"
#include "Platform/FileUrl.h"

#include "support/TagFixtures.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <qcoro/qcorotask.h>

#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace qv;

namespace {

using qvtest::AudioBase;

// Makes count tagged fixtures, has mutagen write the same tags and cover into each, then times
// three readers over them: the extractor's asynchronous read, a direct loop on one thread, and one
// mutagen process. Returns 0, or 1 as soon as a fixture, the tag write or the mutagen read fails,
// and main passes that on as the exit status.
int benchTags(const QString &folder, int count)
{
    // Each entry pairs a base audio kind with the container label handed to the fixture writer;
    // MP3 appears twice, once for each ID3 label.
    const struct {
        AudioBase base;
        const char *container;
    } kinds[] = {
        {AudioBase::mp3, "id3v23"}, {AudioBase::mp3, "id3v24"}, {AudioBase::m4a, "mp4"},
        {AudioBase::alac, "mp4"},   {AudioBase::flac, "flac"},  {AudioBase::wav, "wav-id3"},
        {AudioBase::aiff, "aiff"},  {AudioBase::aac, "aac"},
    };
    // A cover of realistic size: a PNG header followed by 30 KB.
    const QByteArray cover = qvtest::tinyPng() + QByteArray(30000, '\x5a');
    // Every fixture carries these same sixteen tags, with a non-Latin title among them.
    const QMap<QString, QString> tags = {
        {QStringLiteral("title"), QString::fromUtf8("Ночной город")}, {QStringLiteral("artist"), QStringLiteral("Artist")},
        {QStringLiteral("album"), QStringLiteral("Album")}, {QStringLiteral("albumArtist"), QStringLiteral("Various")},
        {QStringLiteral("genre"), QStringLiteral("Techno")}, {QStringLiteral("year"), QStringLiteral("2021")},
        {QStringLiteral("trackNumber"), QStringLiteral("3/12")}, {QStringLiteral("discNumber"), QStringLiteral("1/2")},
        {QStringLiteral("comments"), QStringLiteral("Comment")}, {QStringLiteral("isrc"), QStringLiteral("USRC17607839")},
        {QStringLiteral("composer"), QStringLiteral("Composer")}, {QStringLiteral("grouping"), QStringLiteral("Group")},
        {QStringLiteral("publisher"), QStringLiteral("Label")}, {QStringLiteral("copyright"), QStringLiteral("(c) Label")},
        {QStringLiteral("bpmTag"), QStringLiteral("128")}, {QStringLiteral("initialKey"), QStringLiteral("8A")},
    };
    QList<qvtest::TagFixture> fixtures;
    for (int i = 0; i < count; ++i) {
        // The index modulo the table size cycles the eight kinds, so count 2000 gives 250 files of
        // each; main's floor of 8 makes every kind appear at least once.
        const auto &kind = kinds[i % std::size(kinds)];
        qvtest::TagFixture f;
        f.base = qvtest::makeBaseAudio(folder, kind.base);
        // An empty path from makeBaseAudio means ffmpeg could not make the base audio, and the
        // whole bench stops.
        if (f.base.isEmpty()) {
            std::fprintf(stderr, "ffmpeg could not make the base files\n");
            return 1;
        }
        // The index is padded to five digits, e.g. i = 42 gives track00042 followed by the base's
        // extension.
        f.path = folder + QStringLiteral("/track%1.%2").arg(i, 5, 10, QLatin1Char('0')).arg(qvtest::baseExtension(kind.base));
        f.container = QString::fromUtf8(kind.container);
        f.tags = tags;
        f.cover = cover;
        fixtures << f;
    }
    // This timer covers only the fixture write, which is printed as setup and not used in the
    // comparison.
    QElapsedTimer timer;
    timer.start();
    QString error;
    if (!qvtest::writeTagFixtures(fixtures, &error)) {
        std::fprintf(stderr, "mutagen could not write the fixtures: %s\n", qPrintable(error));
        return 1;
    }
    std::printf("fixtures: %d tagged files with covers written in %.1f s\n", count, timer.elapsed() / 1000.0);

    // Each file gets a fresh UUID; the direct loop below also passes that id to storeNow for its
    // covers.
    QList<AudioFile> files;
    QStringList paths;
    for (const auto &f : fixtures) {
        AudioFile file;
        file.id = QUuid::createUuid();
        file.url = QUrl::fromLocalFile(f.path);
        files << file;
        paths << f.path;
    }
    AudioMetadataExtractor reader(std::make_shared<ArtworkCache>(folder + QStringLiteral("/Artwork")));
    timer.restart();
    // waitFor blocks until the whole batch is read, so the figure spans every file.
    const QList<AudioMetadataReadResult> results = QCoro::waitFor(reader.read(files));
    const double ours = timer.nsecsElapsed() / 1e9;
    // read counts results that carry metadata; withCover counts those whose metadata also has an
    // artwork location.
    int withCover = 0, read = 0;
    for (const auto &r : results) {
        read += r.metadata ? 1 : 0;
        withCover += (r.metadata && r.metadata->artworkLocation) ? 1 : 0;
    }

    // The same work on one thread without the hops between threads, for comparison.
    timer.restart();
    // Covers go to a separate Artwork2 folder so this pass does not write into the first reader's
    // cache; its results are not checked.
    for (const auto &f : files) {
        const auto items = qv::readMetadataItems(qv::localPathBytes(f.url));
        if (items) {
            const auto extraction = AudioMetadataExtractor::extract(items->ordered());
            if (extraction.artwork)
                ArtworkCache::storeNow(folder + QStringLiteral("/Artwork2"), *extraction.artwork, f.id);
        }
    }
    const double direct = timer.nsecsElapsed() / 1e9;
    std::printf("items + extraction + cover write on one thread, no hops: %.3f s = %.0f files/s\n", direct, count / direct);

    timer.restart();
    const QString peer = qvtest::readTagsWithMutagen(paths, folder + QStringLiteral("/list.txt"));
    const double theirs = timer.nsecsElapsed() / 1e9;
    // An empty string from the mutagen helper is taken as a failed read; otherwise it is printed
    // as mutagen's pictures figure.
    if (peer.isEmpty()) {
        std::fprintf(stderr, "mutagen could not read the files\n");
        return 1;
    }
    std::printf("tag reader: %d files (%d read, %d covers stored) in %.3f s = %.0f files/s\n", count, read,
                withCover, ours, count / ours);
    std::printf("mutagen (one process, no covers stored; files pictures = %s): %.3f s = %.0f files/s\n",
                qPrintable(peer), theirs, count / theirs);
    // Above 1 means our reader was faster, e.g. mutagen 10 s against ours 2 s prints 5.0x.
    std::printf("ratio: %.1fx (goal: at least 5x)\n", theirs / ours);
    return 0;
}

int benchScanner(const QString &folder, int entries)
{
    // 1,000 folders of 99 entries: audio files, other files and hidden ones.
    const QByteArray root = QFile::encodeName(folder) + "/tree";
    ::mkdir(root.constData(), 0755);
    // made starts at 1 for the root; each folder adds itself plus up to 99 entries, so 100000
    // entries gives folders 0 to 999, the last holding 98 files.
    int made = 1;
    for (int d = 0; made < entries; ++d) {
        const QByteArray dir = root + "/folder " + QByteArray::number(d);
        ::mkdir(dir.constData(), 0755);
        ++made;
        for (int i = 0; i < 99 && made < entries; ++i, ++made) {
            // By i modulo 10: 0 is text, 1 an upper-case FLAC extension, 2 M4A, the other seven
            // MP3.
            const char *ext = i % 10 == 0 ? ".txt" : i % 10 == 1 ? ".FLAC" : i % 10 == 2 ? ".m4a" : ".mp3";
            // i modulo 25 equal to 3 picks i = 3, 28, 53 and 78, four hidden names per folder, all
            // ending in .mp3 since each of those has i modulo 10 above 2.
            const QByteArray name = (i % 25 == 3 ? dir + "/.hidden " : dir + "/Track ") + QByteArray::number(i) + ext;
            // The files are created empty; a failed open still counts toward made.
            const int fd = ::open(name.constData(), O_WRONLY | O_CREAT, 0644);
            if (fd >= 0)
                ::close(fd);
        }
    }
    QElapsedTimer timer;
    timer.start();
    // scanNow runs synchronously, so the timer covers the whole walk of the tree.
    const AudioLibraryScanResult result = AudioLibraryScanner::scanNow({qv::fileUrlFromPathBytes(root)});
    const double seconds = timer.nsecsElapsed() / 1e9;
    std::printf("scanner: %d entries, %lld files listed, %lld skipped, in %.3f s (goal: under 1 s)\n", made,
                qint64(result.urls.size()), result.skippedCount, seconds);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    // Test mode points the standard locations at test folders, away from the user's own.
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication app(argc, argv);
    int count = 2000;
    if (argc > 1)
        count = std::max(8, std::atoi(argv[1]));
    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;
    // A nonzero status from the tag bench ends the program before the scan.
    if (const int status = benchTags(dir.path(), count))
        return status;
    return benchScanner(dir.path(), 100000);
}
