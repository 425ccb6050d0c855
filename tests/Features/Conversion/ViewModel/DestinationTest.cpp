/*
 * Checks how the conversion queue picks output paths. commonAncestor finds the deepest folder all
 * input tracks share. destinationURL puts each track under the output folder, below that ancestor,
 * with the format's extension, and relativeDirectory gives the folders in between. Table cases run
 * under SCOPED_TRACE so a failure names its case. A raw-byte case checks that names pass through
 * unchanged, and a fixture test checks that jobs clashing with each other, or with a track the
 * queue reads, are renamed to the next free number.
 */
#include "support/app/QueueSupport.h"

#include "Platform/FileUrl.h"

using namespace qv;

using namespace qvqueue;
using Format = ConversionSettings::OutputFormat;

namespace {

// Builds a local-file URL from a UTF-8 path, so table entries can stay plain C strings.
QUrl U(const char *path)
{
    return QUrl::fromLocalFile(QString::fromUtf8(path));
}

// Maps each path through U in the given order; an empty list gives an empty QList, which the
// no-files case relies on.
QList<QUrl> urls(std::initializer_list<const char *> paths)
{
    QList<QUrl> out;
    for (const char *p : paths)
        out.append(U(p));
    return out;
}

// Turns an optional URL into its local path so EXPECT_EQ compares and prints readable strings; an
// empty optional stays empty.
std::optional<QString> pathOf(const std::optional<QUrl> &url)
{
    return url ? std::optional<QString>(url->toLocalFile()) : std::nullopt;
}

} // namespace

TEST(ConversionDestination, CommonAncestorCountsTheRoot)
{
    struct Case {
        const char *name;
        QList<QUrl> files;
        std::optional<QString> ancestor;
    };
    // Paths are compared by whole components: '/M/ab' and '/M/abc' share only '/M', letter case
    // counts, and '..' is folded first, so '/M/A/../B' counts as '/M/B'. When only the root is
    // shared the answer is '/', and only an empty list gives no ancestor.
    const Case cases[] = {
        {"no files", {}, std::nullopt},
        {"one file", urls({"/M/A/x.flac"}), QStringLiteral("/M/A")},
        {"sibling folders", urls({"/M/A/x.flac", "/M/B/C/y.flac"}), QStringLiteral("/M")},
        {"one folder", urls({"/M/A/x.flac", "/M/A/y.flac"}), QStringLiteral("/M/A")},
        {"two volumes share only the root", urls({"/mnt/one/x.flac", "/media/two/y.flac"}), QStringLiteral("/")},
        {"a track in the root", urls({"/x.flac", "/M/y.flac"}), QStringLiteral("/")},
        {"components compare as whole names", urls({"/M/ab/x.flac", "/M/abc/y.flac"}), QStringLiteral("/M")},
        {"letter case counts", urls({"/M/a/x.flac", "/M/A/y.flac"}), QStringLiteral("/M")},
        {"dot-dot folded first", urls({"/M/A/../B/x.flac", "/M/B/y.flac"}), QStringLiteral("/M/B")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(pathOf(ConversionQueueViewModel::commonAncestor(c.files)), c.ancestor);
    }
}

TEST(ConversionDestination, PathRule)
{
    struct Case {
        const char *name;
        QList<QUrl> files;
        bool keepFolders;
        Format format;
        QStringList destinations;
    };
    const Case cases[] = {
        {"folders kept below the common folder", urls({"/M/A/x.flac", "/M/B/C/y.wav"}), true, Format::mp3,
         {QStringLiteral("/out/A/x.mp3"), QStringLiteral("/out/B/C/y.mp3")}},
        {"two volumes repeat each whole folder path", urls({"/mnt/one/Music/a.flac", "/media/two/b.aiff"}), true, Format::flac,
         {QStringLiteral("/out/mnt/one/Music/a.flac"), QStringLiteral("/out/media/two/b.flac")}},
        {"a track in the root goes straight in", urls({"/a.flac", "/M/b.flac"}), true, Format::wav,
         {QStringLiteral("/out/a.wav"), QStringLiteral("/out/M/b.wav")}},
        {"the folder equal to the common one goes straight in", urls({"/M/a.flac", "/M/S/b.flac"}), true, Format::aiff,
         {QStringLiteral("/out/a.aiff"), QStringLiteral("/out/S/b.aiff")}},
        {"one folder, kept", urls({"/M/A/x.flac", "/M/A/y.flac"}), true, Format::mp3,
         {QStringLiteral("/out/x.mp3"), QStringLiteral("/out/y.mp3")}},
        {"folders not kept", urls({"/M/A/x.flac", "/M/B/C/y.flac"}), false, Format::mp3,
         {QStringLiteral("/out/x.mp3"), QStringLiteral("/out/y.mp3")}},
        {"only the last extension goes", urls({"/M/a.b.c.flac", "/M/noext", "/M/.hidden"}), false, Format::mp3,
         {QStringLiteral("/out/a.b.c.mp3"), QStringLiteral("/out/noext.mp3"), QStringLiteral("/out/.hidden.mp3")}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ConversionSettings s;
        s.outputFormat = c.format;
        s.preserveFolderStructure = c.keepFolders;
        // Without kept folders the root is nullopt and every file goes straight into '/out'. With
        // them, '/M/A' and '/M/B/C' share '/M', so y.wav lands at '/out/B/C/y.mp3'. When every
        // track sits in one folder, that folder is the ancestor and adds no subfolder.
        const std::optional<QUrl> root = c.keepFolders ? ConversionQueueViewModel::commonAncestor(c.files) : std::nullopt;
        QStringList got;
        for (const QUrl &f : c.files)
            got << ConversionQueueViewModel::destinationURL(f, s, U("/out"), root).toLocalFile();
        // Only the last extension is swapped: 'a.b.c.flac' becomes 'a.b.c.mp3', 'noext' gains
        // '.mp3', and '.hidden' counts as a whole name, becoming '.hidden.mp3'.
        EXPECT_EQ(got, c.destinations);
    }
    // An output folder at the root, and one spelled with a trailing slash.
    ConversionSettings s;
    // Default settings give an .mp3 name here. An output folder of '/' yields '/A/x.mp3' with no
    // doubled slash, and '/out/' gives the same result as '/out'.
    EXPECT_EQ(ConversionQueueViewModel::destinationURL(U("/M/A/x.flac"), s, U("/"), U("/M")).toLocalFile(),
              QStringLiteral("/A/x.mp3"));
    EXPECT_EQ(ConversionQueueViewModel::destinationURL(U("/M/A/x.flac"), s, U("/out/"), U("/M")).toLocalFile(),
              QStringLiteral("/out/A/x.mp3"));
    // relativeDirectory returns the folders between the ancestor and the file, 'A/B' here, and an
    // empty QString when the file lies outside the ancestor.
    EXPECT_EQ(ConversionQueueViewModel::relativeDirectory(U("/M/A/B/x.flac"), U("/M")), QStringLiteral("A/B"));
    EXPECT_EQ(ConversionQueueViewModel::relativeDirectory(U("/N/x.flac"), U("/M")), QString());
}

TEST(ConversionDestination, NamesThatAreNotUtf8Survive)
{
    // The paths are built from bytes, not UTF-8 text, and the destination is read back as bytes.
    // Any step that turned the name into text and back would change them and fail the check.
    const QByteArray folder = QByteArray("/M/caf\xE9");
    const QUrl file = qv::fileUrlFromPathBytes(folder + "/n\xFF.flac");
    ConversionSettings s;
    const QUrl d = ConversionQueueViewModel::destinationURL(file, s, U("/out"), U("/M"));
    EXPECT_EQ(qv::localPathBytes(d), QByteArray("/out/caf\xE9/n\xFF.mp3"));
}

// Jobs that would write one file, or write over a track the queue reads, get the next free
// name instead; a file that merely stands at the destination is replaced.
TEST_F(QueueTest, CollidingDestinationsGetTheNextFreeName)
{
    // One slot, and jobs stay unfinished until fake->release(), so every destination below is
    // reserved while all six jobs are live.
    makeQueue(B().copyOutput(converted()).block(), 1);
    const AudioFile mp3Source = track(QStringLiteral("M/song.mp3"));
    // Kept to prove the mp3 source is never written over, even though a job targets its own folder
    // with its own name.
    const QByteArray original = qvtest::readFile(mp3Source.url.toLocalFile());
    const AudioFile flacHere = track(QStringLiteral("M/song.flac"));
    const AudioFile flacElsewhere = track(QStringLiteral("N/song.flac"));
    const AudioFile other = track(QStringLiteral("N/other.flac"));
    // A plain file that no job reads, so the job for N/other.flac keeps the name M/other.mp3 and
    // replaces it.
    ASSERT_TRUE(qvtest::writeFile(path(QStringLiteral("M/other.mp3")), "unrelated"));
    const QUrl into = QUrl::fromLocalFile(path(QStringLiteral("M")));

    // M/song.mp3 would be its own source, so it takes 'song 2'. The two song.flac tracks would
    // clash with that name and take 3 and 4. other.flac keeps M/other.mp3.
    queue->enqueue({mp3Source, flacHere, flacElsewhere, other}, mp3(false), into);
    // While these are live, a second request for the same tracks gets names of its own too.
    queue->enqueue({flacHere}, mp3(false), into);
    // An output folder that is a link to the source folder names the source all the same.
    ASSERT_TRUE(QFile::link(path(QStringLiteral("M")), path(QStringLiteral("link"))));
    // The link resolves to M, so this name clashes with the live jobs and takes the next number,
    // 6, while the path still reads 'link'.
    queue->enqueue({mp3Source}, mp3(false), QUrl::fromLocalFile(path(QStringLiteral("link"))));

    QStringList names;
    for (const ConversionJob &j : queue->jobs())
        names << j.destinationURL.toLocalFile().mid(dir.path().size() + 1);
    EXPECT_EQ(names, QStringList({QStringLiteral("M/song 2.mp3"), QStringLiteral("M/song 3.mp3"),
                                  QStringLiteral("M/song 4.mp3"), QStringLiteral("M/other.mp3"),
                                  QStringLiteral("M/song 5.mp3"), QStringLiteral("link/song 6.mp3")}));
    fake->release();
    // Waits until no job is queued, preparing or converting, so all six have ended.
    ASSERT_TRUE(qvtest::waitUntil([&] { return countOf(*queue, Status::queued) + countOf(*queue, Status::converting)
                                                   + countOf(*queue, Status::preparing) == 0; }));
    EXPECT_EQ(countOf(*queue, Status::completed), 6);
    EXPECT_EQ(qvtest::readFile(mp3Source.url.toLocalFile()), original);
    EXPECT_EQ(qvtest::readFile(path(QStringLiteral("M/other.mp3"))), qvtest::readFile(converted()));
    for (const char *name : {"M/song 2.mp3", "M/song 3.mp3", "M/song 4.mp3", "M/song 5.mp3", "M/song 6.mp3"})
        EXPECT_EQ(qvtest::readFile(path(QString::fromUtf8(name))), qvtest::readFile(converted())) << name;

    // An ended job holds nothing: converting again writes over its file under the same name.
    ASSERT_TRUE(qvtest::writeFile(path(QStringLiteral("M/other.mp3")), "older result"));
    // Every earlier job has ended and holds no name, so the new job gets plain M/other.mp3 and
    // writes over the file written just before.
    queue->enqueue({other}, mp3(false), into);
    EXPECT_EQ(queue->jobs().last().destinationURL.toLocalFile(), path(QStringLiteral("M/other.mp3")));
    ASSERT_TRUE(qvtest::waitUntil([&] { return queue->jobs().last().status == Status::completed; }));
    EXPECT_EQ(qvtest::readFile(path(QStringLiteral("M/other.mp3"))), qvtest::readFile(converted()));
}
