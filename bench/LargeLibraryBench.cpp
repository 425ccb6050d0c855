// The application's own window over a large library, with the real services: the store, the
// scanner, the technical and tag readers, the folder watcher, the tag writer and the player.
// A 5 ms heartbeat on the main thread measures each step's longest turn (wall and the main
// thread's CPU), its longest blocked stretch (wall time off the CPU while the thread had work:
// the turn's wall minus its CPU minus the heartbeat's own interval, and the time it spent
// runnable on a run queue), its turns over 50 ms, and the resident memory at its end and at its
// peak. The steps: start-up and restore of a saved library of TRACKS tracks in the window, a
// search, the window's duplicates screen over the library's GROUPS duplicate pairs (shown,
// settled, scrolled to the middle, one group trashed), a selection of EDITS tracks and a genre
// edit of them (beside a durable copy of the same files: read, write, fsync, rename), watch
// start on a tree of folders, an import of NEWFILES new files, a player selection of a new
// file, an auto-import (watch and a scan that finds nothing new, then a rescan after a change,
// then a rescan that adds one file), select-all and removing every track. Beside the resident
// memory after the restore, the import and the one-file rescan: what the heaps hold in use then. Everything runs under the offscreen platform unless
// another is set.
//
// usage: bench_LargeLibraryBench [--hog] [TRACKS [NEWFILES [COVERS [GROUPS [EDITS]]]]]
//        (default 100000 50000 3000 20000 10000)
//        bench_LargeLibraryBench --watch-only [NEWFILES [EMPTYFOLDERS]]
//        bench_LargeLibraryBench --restore-only FOLDER [TRACKS ...]
// --hog runs `stress-ng --cpu N` (N: the processors) for the measured part, so the figures show
// the window on a machine whose every processor is busy with work of the same priority.
// --watch-only makes only the new files' tree (with EMPTYFOLDERS empty folders beside them) and
// measures only its watch start, warm and then (with QV_BENCH_COLD_WATCH=1) cold, and what the
// watch holds in memory. --restore-only keeps the fixtures in FOLDER (made there on
// the first run) and measures only the start-up, the restore and a search, for a profiler.
//
// The saved library is written to the store directly: Artist/Album (Year)/NN - Title.mp3 under
// a nested music folder, 1,000 artists of ten albums of ten tracks a 100,000 (about 11,000
// folders), about 40 % of the artists with Cyrillic names, their albums and titles too. GROUPS
// tracks of odd albums repeat a track of the artist's album before (the same artist and title:
// a duplicate pair). EDITS of the tracks are real MP3 files (one tiny MP3 made by the ffmpeg
// program, written again behind an ID3v2 tag of each track's own); the others are sparse
// placeholders. COVERS of the saved tracks, spread over the library, have a cover: a small JPEG
// of their own. The new files are the tiny MP3 written again into many folders (five a folder).

#include "App/AppViewModel.h"
#include "Program/QuorvelApp.h"
#include "Core/Services/FolderWatcher.h"
#include "Core/Services/LibraryPersistenceStore.h"
#include "Features/Duplicates/DuplicatesView.h"
#include "Features/Main/ContentView.h"
#include "Features/Main/MainWindow.h"
#include "Features/Player/ViewModel/PlayerViewModel.h"
#include "Platform/Allocator.h"
#include "Platform/Dsp/SerialThread.h"
#include "Platform/FileReplace.h"
#include "Platform/FileUrl.h"
#include "Platform/Paths.h"
#include "UI/Style.h"

#include "support/AsyncTest.h"
#include "support/LibraryStoreFixtures.h"
#include "support/TemporaryProfile.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QScrollBar>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <malloc.h>
#include <sys/prctl.h>
#include <unistd.h>

using namespace qv;
using namespace std::chrono_literals;

namespace {

constexpr double kHeartbeatMs = 5;
constexpr double kLongTurnMs = 50;

// --- the main thread's own figures ---

double threadCpuMilliseconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// The processor time of every thread of this process (user and system), in seconds.
double processCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// What the allocator's heaps hold: the bytes in use by live blocks, and those mapped but free
// (kept by the heaps, not given back to the system). Resident memory well above the bytes in
// use is memory the program no longer holds.
struct HeapFigures {
    double inUseMB = 0;
    double freeMB = 0;
};

HeapFigures heapFigures()
{
    const struct mallinfo2 info = mallinfo2();
    return {double(info.uordblks + info.hblkhd) / (1 << 20), double(info.fordblks) / (1 << 20)};
}

// The allocator's heaps one by one (the main one and one per group of threads that allocated at
// the same time): the bytes each has mapped and, of those, the bytes free in it. A heap with
// much free that a trim cannot give back holds a few live blocks on most of its pages.
struct ArenaFigures {
    double mappedMB = 0;
    double freeMB = 0;
};

std::vector<ArenaFigures> arenaFigures()
{
    char *text = nullptr;
    size_t size = 0;
    FILE *out = open_memstream(&text, &size);
    if (!out)
        return {};
    malloc_info(0, out);
    std::fclose(out);
    const std::string xml(text, size);
    std::free(text);
    std::vector<ArenaFigures> arenas;
    const auto number = [&](std::string::size_type from, std::string::size_type end, const char *tag) {
        const std::string::size_type at = xml.find(tag, from);
        if (at == std::string::npos || at > end)
            return 0.0;
        const std::string::size_type value = xml.find("size=\"", at);
        return value == std::string::npos || value > end ? 0.0 : std::strtod(xml.c_str() + value + 6, nullptr);
    };
    for (std::string::size_type at = xml.find("<heap nr="); at != std::string::npos;) {
        const std::string::size_type next = xml.find("<heap nr=", at + 1);
        const std::string::size_type end = next == std::string::npos ? xml.size() : next;
        ArenaFigures arena;
        arena.freeMB = (number(at, end, "<total type=\"fast\"") + number(at, end, "<total type=\"rest\""))
                       / double(1 << 20);
        arena.mappedMB = number(at, end, "<system type=\"current\"") / double(1 << 20);
        arenas.push_back(arena);
        at = next;
    }
    return arenas;
}

// The resident memory of the main heap (the program's break area) and of the other heaps (each
// in a region of its own, aligned to the 64 MB it reserves), from the kernel's map of the
// process.
std::pair<double, double> heapResidentMB(std::vector<double> *each = nullptr)
{
    QFile smaps(QStringLiteral("/proc/self/smaps"));
    if (!smaps.open(QIODevice::ReadOnly))
        return {0, 0};
    constexpr quint64 kHeapAlign = quint64(64) << 20;
    double mainKB = 0;
    double othersKB = 0;
    int kind = 0; // 1 the main heap, 2 another heap, 0 anything else
    quint64 heapEnd = 0;
    for (QByteArray line = smaps.readLine(); !line.isEmpty(); line = smaps.readLine()) {
        // A mapping's line: "start-end perms offset device inode [path]"; its figures follow.
        const int dash = line.indexOf('-');
        const int space = line.indexOf(' ');
        bool isRange = false;
        const quint64 start = dash > 0 && space > dash ? line.left(dash).toULongLong(&isRange, 16) : 0;
        if (isRange) {
            const quint64 end = line.mid(dash + 1, space - dash - 1).toULongLong(nullptr, 16);
            const QList<QByteArray> fields = line.simplified().split(' ');
            const bool anonymousWritable = fields.size() < 6 && fields.value(1).startsWith("rw");
            if (fields.value(5) == "[heap]") {
                kind = 1;
            } else if (anonymousWritable && start % kHeapAlign == 0) {
                kind = 2;
                heapEnd = start + kHeapAlign;
                if (each)
                    each->push_back(0);
            } else {
                kind = anonymousWritable && start < heapEnd && end <= heapEnd ? 2 : 0;
            }
        } else if (kind != 0 && line.startsWith("Rss:")) {
            const double kilobytes = line.mid(4).trimmed().split(' ').value(0).toDouble();
            (kind == 1 ? mainKB : othersKB) += kilobytes;
            if (kind == 2 && each && !each->empty())
                each->back() += kilobytes / 1024.0;
        }
    }
    return {mainKB / 1024.0, othersKB / 1024.0};
}

void printArenas(const char *when)
{
    std::vector<ArenaFigures> arenas = arenaFigures();
    double mapped = 0;
    double free = 0;
    for (const ArenaFigures &a : arenas) {
        mapped += a.mappedMB;
        free += a.freeMB;
    }
    std::vector<double> each;
    const auto [mainResident, othersResident] = heapResidentMB(&each);
    const double mainInUse = arenas.empty() ? 0 : arenas.front().mappedMB - arenas.front().freeMB;
    std::printf("heaps %s: %zu, %.1f MB mapped, %.1f MB of it free; main heap %.1f MB in use, %.1f MB resident; "
                "the others %.1f MB in use, %.1f MB resident; mapped/free MB each:",
                when, arenas.size(), mapped, free, mainInUse, mainResident, mapped - free - mainInUse, othersResident);
    for (const ArenaFigures &a : arenas)
        std::printf(" %.0f/%.0f", a.mappedMB, a.freeMB);
    std::sort(each.rbegin(), each.rend());
    std::printf("; resident MB of the others' regions:");
    for (const double mb : each)
        if (mb >= 0.5)
            std::printf(" %.1f", mb);
    std::printf("\n");
}

// A small file of the kernel's, read again from its start at each look without reopening it.
class ProcFile {
public:
    explicit ProcFile(const char *path) : m_fd(::open(path, O_RDONLY | O_CLOEXEC)) {}
    ~ProcFile()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    ProcFile(const ProcFile &) = delete;
    ProcFile &operator=(const ProcFile &) = delete;
    // The file's numbers, in order (at most the first eight).
    std::vector<long long> numbers() const
    {
        char text[256];
        const ssize_t n = m_fd < 0 ? -1 : ::pread(m_fd, text, sizeof text - 1, 0);
        std::vector<long long> out;
        if (n <= 0)
            return out;
        text[n] = 0;
        char *at = text;
        while (out.size() < 8) {
            char *end = nullptr;
            const long long value = std::strtoll(at, &end, 10);
            if (end == at)
                break;
            out.push_back(value);
            at = end;
        }
        return out;
    }

private:
    int m_fd;
};

qint64 residentKilobytes()
{
    static const ProcFile statm("/proc/self/statm");
    static const long pageKilobytes = sysconf(_SC_PAGESIZE) / 1024;
    const std::vector<long long> pages = statm.numbers();
    return pages.size() > 1 ? pages[1] * pageKilobytes : -1;
}

qint64 peakResidentKilobytes()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

double loadAverage()
{
    double load[3] = {0, 0, 0};
    getloadavg(load, 3);
    return load[0];
}

// --- the heartbeat: per step, the longest turns between two ticks ---

// One step's figures.
struct StepStats {
    // The longest gap on the wall clock, and the most processor time the main thread spent
    // between two ticks: on a loaded machine the wall clock also counts the time the thread
    // waited for a processor, the processor time only its own work.
    double wall = 0;
    double cpu = 0;
    // The longest stretch off the processor while the thread had work: a gap's wall time
    // beyond its processor time and the heartbeat's own interval (a lower bound), and the
    // most time of one gap the thread spent runnable, waiting on a run queue.
    double blocked = 0;
    double runQueue = 0;
    int wallOver = 0;
    int cpuOver = 0;
    qint64 residentAtEnd = 0;
    qint64 residentPeak = 0;
    // When the turn of the most processor time ended (CLOCK_MONOTONIC, seconds), to find
    // it in a profile of the main thread.
    double cpuTurnEndsAt = 0;
};

constexpr const char *kTableHead =
    "| step | longest turn wall / CPU (ms) | longest blocked / run-queue wait (ms) | turns > 50 ms wall / CPU "
    "| resident at end (peak) MB | goal |\n|---|---|---|---|---|---|\n";

void printRow(const std::string &name, const StepStats &s, const char *goal)
{
    std::printf("| %s | %.1f / %.1f | %.1f / %.1f | %d / %d | %.1f (%.1f) | %s |\n", name.c_str(), s.wall, s.cpu,
                std::max(0.0, s.blocked), s.runQueue, s.wallOver, s.cpuOver, double(s.residentAtEnd) / 1024.0,
                double(s.residentPeak) / 1024.0, goal);
    std::fflush(stdout);
}

class Heartbeat {
public:
    using Stats = StepStats;

    Heartbeat() : m_schedstat("/proc/thread-self/schedstat")
    {
        m_runQueueAtTick = runQueueMilliseconds();
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(int(kHeartbeatMs));
        QObject::connect(&m_timer, &QTimer::timeout, [this] { tick(); });
        m_since.start();
        m_timer.start();
    }
    // Gaps from now on count for this step. Names in parentheses are the bench's own work.
    void operation(const std::string &name)
    {
        tick();
        if (!m_operation.empty()) {
            Stats &ended = m_stats[m_operation];
            ended.residentAtEnd = residentKilobytes();
            // Each step's row as it ends too, so that a run cut short keeps what it measured.
            if (m_printEach && m_operation.front() != '(')
                printRow(m_operation, ended, "");
        }
        m_operation = name;
        if (!m_stats.count(name))
            m_order.push_back(name);
        m_stats[name];
    }
    void tick()
    {
        const double gap = double(m_since.nsecsElapsed()) / 1e6;
        m_since.restart();
        const double cpuNow = threadCpuMilliseconds();
        const double cpu = cpuNow - m_cpuAtTick;
        m_cpuAtTick = cpuNow;
        const double queuedNow = runQueueMilliseconds();
        const double queued = queuedNow - m_runQueueAtTick;
        m_runQueueAtTick = queuedNow;
        if (m_operation.empty())
            return;
        Stats &s = m_stats[m_operation];
        s.wall = std::max(s.wall, gap);
        if (cpu > s.cpu) {
            s.cpu = cpu;
            timespec now{};
            clock_gettime(CLOCK_MONOTONIC, &now);
            s.cpuTurnEndsAt = double(now.tv_sec) + double(now.tv_nsec) / 1e9;
        }
        s.blocked = std::max(s.blocked, gap - cpu - kHeartbeatMs);
        s.runQueue = std::max(s.runQueue, queued);
        s.wallOver += gap > kLongTurnMs ? 1 : 0;
        s.cpuOver += cpu > kLongTurnMs ? 1 : 0;
        s.residentPeak = std::max(s.residentPeak, residentKilobytes());
    }
    void printEachStep() { m_printEach = true; }
    const std::vector<std::string> &order() const { return m_order; }
    const Stats &stats(const std::string &name) const { return m_stats.at(name); }

private:
    double runQueueMilliseconds() const
    {
        const std::vector<long long> fields = m_schedstat.numbers();
        return fields.size() > 1 ? double(fields[1]) / 1e6 : 0;
    }

    ProcFile m_schedstat;
    QTimer m_timer;
    QElapsedTimer m_since;
    std::string m_operation;
    std::vector<std::string> m_order;
    std::map<std::string, Stats> m_stats;
    double m_cpuAtTick = threadCpuMilliseconds();
    double m_runQueueAtTick = 0;
    bool m_printEach = false;
};

// --- the hog: one busy process per processor, of the same priority as the window ---

class CpuHog {
public:
    bool start(int workers)
    {
        m_process.setProgram(QStringLiteral("stress-ng"));
        // The time limit only ends a hog whose parent was killed before its own SIGTERM came.
        m_process.setArguments({QStringLiteral("--cpu"), QString::number(workers), QStringLiteral("--timeout"),
                                QStringLiteral("4h"), QStringLiteral("--quiet")});
        m_process.setStandardInputFile(QProcess::nullDevice());
        m_process.setProcessChannelMode(QProcess::ForwardedChannels);
        // It ends with this process, however this process ends.
        m_process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
        m_process.start();
        return m_process.waitForStarted(-1);
    }
    void stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.terminate();
        if (!m_process.waitForFinished(30000)) {
            m_process.kill();
            m_process.waitForFinished(-1);
        }
    }
    ~CpuHog() { stop(); }

private:
    QProcess m_process;
};

// --- the saved library ---

constexpr int kTracksPerAlbum = 10;
constexpr int kAlbumsPerArtist = 10;
constexpr int kTracksPerArtist = kTracksPerAlbum * kAlbumsPerArtist;
// Of each ten artists, the first has real files (as many as the edit asks for).
constexpr int kRealArtistEvery = 10;

// The names come in two alphabets; an artist's albums and titles follow its name's.
struct Names {
    const char *const *first;
    const char *const *last;
    const char *const *opening;
    const char *const *noun;
    const char *const *phrase;
    const char *const *series;
};

const char *const kLatinFirst[25] = {"Anna",  "Boris",  "Clara", "Daniel", "Elena", "Felix",  "Greta",
                                     "Hugo",  "Iris",   "Jonas", "Karin",  "Lukas", "Maria",  "Niko",
                                     "Olga",  "Pavel",  "Quinn", "Rosa",   "Stefan", "Tanja", "Ulrich",
                                     "Vera",  "Walter", "Xenia", "Yannick"};
const char *const kLatinLast[40] = {
    "Andersson",  "Bergström", "Castellano", "Delacroix",  "Eriksen",     "Fontaine",  "Gallagher",
    "Hartmann",   "Ivanović",  "Jablonski",  "Kowalczyk",  "Lindqvist",   "Montgomery", "Nakamura",
    "O'Sullivan", "Petrović",  "Quintero",   "Rasmussen",  "Schneider",   "Thorvaldsen", "Underwood",
    "Valentini",  "Whitmore",  "Xavier",     "Yamamoto",   "Zimmermann",  "Abernathy", "Blackwood",
    "Carmichael", "Drummond",  "Ellsworth",  "Fairbanks",  "Goldberg",    "Hollingsworth", "Iglesias",
    "Jefferson",  "Kensington", "Lancaster", "Mortensen",  "Northcott"};
const char *const kLatinOpening[10] = {"Midnight", "Silver", "Broken", "Golden",  "Distant",
                                       "Quiet",    "Electric", "Hollow", "Burning", "Velvet"};
const char *const kLatinNoun[10] = {"Rivers",  "Horizon", "Letters",  "Streets",  "Gardens",
                                    "Mirrors", "Highways", "Shadows", "Harbours", "Echoes"};
const char *const kLatinPhrase[30] = {
    "of the Northern Sea",   "at Dawn",           "in the Rain",         "after the Storm",
    "for the Lost",          "under Neon Lights", "over the City",       "without a Name",
    "in Winter",             "before Sunrise",    "across the Valley",   "beyond the Wall",
    "on the Other Side",     "from the Old Radio", "of Forgotten Summers", "through the Night",
    "at the Crossroads",     "near the Station",  "in Slow Motion",      "by the Lighthouse",
    "of a Thousand Years",   "in the Empty Hall", "on Paper Wings",      "beneath the Bridge",
    "at the End of the Line", "in Black and White", "of the Last Train",  "behind Closed Doors",
    "under Falling Snow",    "in a Quiet Room"};
const char *const kLatinSeries[10] = {"Chronicles",  "Reflections", "Departures", "Anthology", "Landscapes",
                                      "Confessions", "Postcards",   "Nocturnes",  "Fragments", "Journeys"};

const char *const kCyrillicFirst[25] = {"Алексей", "Борис",    "Валентина", "Григорий", "Дарья",
                                        "Евгений", "Жанна",    "Зинаида",   "Игорь",    "Ксения",
                                        "Леонид",  "Марина",   "Никита",    "Оксана",   "Пётр",
                                        "Раиса",   "Святослав", "Татьяна",  "Ульяна",   "Фёдор",
                                        "Юрий",    "Яна",      "Эдуард",    "Всеволод", "Людмила"};
const char *const kCyrillicLast[40] = {
    "Александров",   "Белоусов",    "Воскресенский", "Гончаров",   "Добровольский", "Ермолаев",
    "Жуковский",     "Завьялов",    "Измайлов",      "Калашников", "Лебедев",       "Мещеряков",
    "Никифоров",     "Овчинников",  "Преображенский", "Рождественский", "Соловьёв",  "Тимофеев",
    "Успенский",     "Фёдоров",     "Хабибуллин",    "Цветаев",    "Чайковский",    "Шостакович",
    "Щербаков",      "Юдин",        "Яковлев",       "Архангельский", "Богословский", "Вознесенский",
    "Голицын",       "Державин",    "Ельцов",        "Жемчужников", "Заболоцкий",   "Иванов-Крамской",
    "Карамзин",      "Ломоносов",   "Мусоргский",    "Нестеров"};
const char *const kCyrillicOpening[10] = {"Полночные", "Серебряные", "Разбитые", "Золотые", "Далёкие",
                                          "Тихие",     "Электрические", "Пустые", "Горящие", "Бархатные"};
const char *const kCyrillicNoun[10] = {"реки", "горизонты", "письма", "улицы",  "сады",
                                       "зеркала", "дороги", "тени",   "гавани", "отголоски"};
const char *const kCyrillicPhrase[30] = {
    "Северного моря",     "на рассвете",      "под дождём",        "после грозы",
    "для потерянных",     "под неоновыми огнями", "над городом",   "без имени",
    "зимой",              "перед восходом",   "через долину",      "за стеной",
    "на другой стороне",  "из старого радио", "забытого лета",     "сквозь ночь",
    "на перекрёстке",     "у вокзала",        "в замедленной съёмке", "у маяка",
    "тысячи лет",         "в пустом зале",    "на бумажных крыльях", "под мостом",
    "в конце пути",       "в чёрно-белом",    "последнего поезда", "за закрытыми дверями",
    "под падающим снегом", "в тихой комнате"};
const char *const kCyrillicSeries[10] = {"Хроники",  "Отражения", "Отправления", "Антология", "Пейзажи",
                                         "Исповеди", "Открытки",  "Ноктюрны",    "Фрагменты", "Путешествия"};

constexpr Names kLatin{kLatinFirst, kLatinLast, kLatinOpening, kLatinNoun, kLatinPhrase, kLatinSeries};
constexpr Names kCyrillic{kCyrillicFirst, kCyrillicLast, kCyrillicOpening, kCyrillicNoun, kCyrillicPhrase,
                          kCyrillicSeries};

QString text(const char *const *list, int at)
{
    return QString::fromUtf8(list[at]);
}

// Two of five artists, spread by a hash of the artist's number, are Cyrillic.
const Names &namesOf(int artist)
{
    return (std::uint32_t(artist) * 2654435761u >> 16) % 5 < 2 ? kCyrillic : kLatin;
}

// Whether track `index` is one of the first `edits` tracks of the artists with real files.
bool hasRealFile(int index, int edits)
{
    const int artist = index / kTracksPerArtist;
    const int ordinal = artist / kRealArtistEvery * kTracksPerArtist + index % kTracksPerArtist;
    return artist % kRealArtistEvery == 0 && ordinal < edits;
}

// Whether track `index` repeats the track at the same place of the artist's album before: the
// first four of each odd album, the first `pairs` such tracks of the library.
bool isSecondOfPair(int index, int pairs)
{
    const int inArtist = index % kTracksPerArtist;
    const int album = inArtist / kTracksPerAlbum;
    const int position = inArtist % kTracksPerAlbum;
    const int ordinal = (index / kTracksPerArtist) * 20 + album / 2 * 4 + position;
    return album % 2 == 1 && position < 4 && ordinal < pairs;
}

// Track `index` of the library under `music`: the fixture's record of it (tags, analysis,
// technical data) with the realistic names and place.
AudioFile realisticTrack(int index, int pairs, const QString &music)
{
    AudioFile track = qvtest::makeLibraryTrack(index, music);
    // Identifiers that look random, as the application's own (random) ones do: sequential ones
    // fall into one run of buckets of Qt's hash of QUuid, which makes every set and map of them
    // quadratic.
    track.id = QUuid::createUuidV5(QUuid(QStringLiteral("{6d0f8f1e-2b7c-4c55-9a4e-3f1f4b8e2a10}")),
                                   QString::number(index));
    const int artistNumber = index / kTracksPerArtist;
    const int inArtist = index % kTracksPerArtist;
    const int albumNumber = inArtist / kTracksPerAlbum;
    const int position = inArtist % kTracksPerAlbum;
    const Names &n = namesOf(artistNumber);
    const QString artist = text(n.first, artistNumber % 25) + u' ' + text(n.last, artistNumber / 25 % 40);
    const int year = 1965 + (artistNumber * 3 + albumNumber * 2) % 58;
    const QString album = text(n.series, albumNumber) + u' ' + text(n.phrase, (artistNumber * 3 + albumNumber * 7) % 30);
    // The title's words are unique within the artist but for the pairs' second tracks.
    const int titleOf = isSecondOfPair(index, pairs) ? inArtist - kTracksPerAlbum : inArtist;
    const QString title = text(n.opening, titleOf % 10) + u' ' + text(n.noun, titleOf / 10) + u' '
        + text(n.phrase, (artistNumber + titleOf) % 30);
    const QString path = QStringLiteral("%1/%2/%3 (%4)/%5 - %6.mp3")
                             .arg(music, artist, album)
                             .arg(year)
                             .arg(position + 1, 2, 10, QLatin1Char('0'))
                             .arg(title);
    track.url = qv::fileUrl(path);
    AudioMetadata &m = track.metadata;
    m.title = title;
    m.artist = artist;
    m.albumArtist = artist;
    m.album = album;
    m.year = year;
    m.trackNumber = position + 1;
    if (m.composer)
        m.composer = artist;
    m.artworkLocation.reset();
    return track;
}

// --- the real files: the tiny MP3's audio behind an ID3v2.4 tag of the track's own ---

// ID3v2.4 writes its sizes as four bytes of seven bits.
void appendSyncsafe(QByteArray &out, quint32 value)
{
    for (int shift = 21; shift >= 0; shift -= 7)
        out.append(char((value >> shift) & 0x7f));
}

void appendTextFrame(QByteArray &frames, const char *id, const QString &value)
{
    const QByteArray body = '\x03' + value.toUtf8(); // UTF-8
    frames.append(id, 4);
    appendSyncsafe(frames, quint32(body.size()));
    frames.append(2, '\0');
    frames.append(body);
}

// The tag of a track, padded to `size` bytes in all, so that no two real files have the same
// size (equal sizes would make them duplicates).
QByteArray id3Tag(const AudioFile &track, int size)
{
    const AudioMetadata &m = track.metadata;
    QByteArray frames;
    appendTextFrame(frames, "TIT2", m.title.value_or(QString()));
    appendTextFrame(frames, "TPE1", m.artist.value_or(QString()));
    appendTextFrame(frames, "TPE2", m.albumArtist.value_or(QString()));
    appendTextFrame(frames, "TALB", m.album.value_or(QString()));
    appendTextFrame(frames, "TCON", m.genre.value_or(QString()));
    appendTextFrame(frames, "TRCK", QString::number(m.trackNumber.value_or(1)));
    appendTextFrame(frames, "TDRC", QString::number(m.year.value_or(2000)));
    const int padded = std::max(size - 10, int(frames.size()));
    frames.append(padded - frames.size(), '\0');
    QByteArray tag("ID3\x04\x00\x00", 6);
    appendSyncsafe(tag, quint32(frames.size()));
    return tag + frames;
}

// The audio of an MP3 file: the bytes after its leading ID3v2 tag.
QByteArray withoutLeadingTag(const QByteArray &mp3)
{
    if (mp3.size() < 10 || !mp3.startsWith("ID3"))
        return mp3;
    const auto byte = [&](int i) { return quint32(quint8(mp3[i])); };
    qsizetype size = 10 + qsizetype((byte(6) << 21) | (byte(7) << 14) | (byte(8) << 7) | byte(9));
    if (byte(5) & 0x10)
        size += 10; // a footer
    return mp3.mid(size);
}

bool writeWholeFile(const QByteArray &path, const QByteArray &bytes)
{
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const bool written = ::write(fd, bytes.constData(), size_t(bytes.size())) == bytes.size();
    return ::close(fd) == 0 && written;
}

// The saved library: `count` tracks with their bookmarks, the first `edits` of the real-file
// artists with a real MP3, `covers` of them with a cover file, `pairs` duplicate pairs.
bool prepareStore(const QString &storePath, const QString &music, int count, int covers, int pairs, int edits,
                  const QByteArray &audio)
{
    LibraryPersistenceSnapshot snapshot;
    QList<QUrl> urls;
    snapshot.tracks.reserve(count);
    const QString artwork = music + QStringLiteral("/Artwork");
    QDir().mkpath(artwork);
    QImage cover(300, 300, QImage::Format_RGB32);
    const int coverEvery = covers > 0 ? std::max(1, count / covers) : 0;
    int covered = 0;
    int real = 0;
    QString lastFolder;
    for (int i = 0; i < count; ++i) {
        AudioFile track = realisticTrack(i, pairs, music);
        if (coverEvery > 0 && i % coverEvery == 0 && covered < covers) {
            const QString path = artwork + u'/' + track.id.toString(QUuid::WithoutBraces).toUpper() + QStringLiteral(".jpg");
            cover.fill(QColor::fromHsv(i % 360, 160, 200));
            if (cover.save(path, "JPEG", 80)) {
                track.metadata.artworkLocation = qv::fileUrl(path);
                ++covered;
            }
        }
        if (hasRealFile(i, edits)) {
            const QByteArray path = qv::localPathBytes(track.url);
            const QString folder = QFile::decodeName(path.left(path.lastIndexOf('/')));
            if (folder != lastFolder)
                QDir().mkpath(folder);
            lastFolder = folder;
            if (!writeWholeFile(path, id3Tag(track, 2048 + real) + audio))
                return false;
            ++real;
        } else if (!qvtest::writePlaceholder(track, 3000000 + qint64(i) * 7)) {
            return false;
        }
        urls.append(track.url);
        snapshot.tracks.append(PersistedLibraryTrack{track, std::nullopt});
    }
    LibraryPersistenceStore store(storePath);
    const QHash<QUrl, QByteArray> bookmarks = qvtest::awaitTask(store.bookmarkData(urls), 20min);
    for (PersistedLibraryTrack &t : snapshot.tracks)
        t.bookmarkData = bookmarks.value(t.audioFile.url);
    qvtest::awaitTask(store.save(snapshot), 20min);
    std::printf("saved library: %d tracks, %d real files, %d covers\n", count, real, covered);
    return true;
}

// A small MP3 made by the ffmpeg program: `seconds` of a tone at `bitrate`, with a tag.
QByteArray toneMp3(const QString &path, double seconds, const QString &bitrate)
{
    QProcess ffmpeg;
    ffmpeg.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    ffmpeg.setStandardInputFile(QProcess::nullDevice());
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error"),
                  QStringLiteral("-y"), QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                  QStringLiteral("sine=frequency=440:duration=%1:sample_rate=22050").arg(seconds),
                  QStringLiteral("-ac"), QStringLiteral("1"), QStringLiteral("-b:a"), bitrate,
                  QStringLiteral("-metadata"), QStringLiteral("title=Bench tone"), QStringLiteral("-metadata"),
                  QStringLiteral("artist=Bench"), path});
    ffmpeg.waitForFinished(120000);
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

// NEWFILES copies of the tiny file, five a folder, in folders of 100 below 100 (about
// NEWFILES / 5 folders).
int writeNewFiles(const QString &root, int count, const QByteArray &bytes)
{
    int written = 0;
    for (int i = 0; i < count; ++i) {
        const int folder = i / 5;
        const QString dir = root + QStringLiteral("/set%1/album%2").arg(folder / 100, 3, 10, QLatin1Char('0'))
                                .arg(folder % 100, 2, 10, QLatin1Char('0'));
        if (i % 5 == 0)
            QDir().mkpath(dir);
        if (writeWholeFile(QFile::encodeName(dir + QStringLiteral("/tone %1.mp3").arg(i)), bytes))
            ++written;
    }
    return written;
}

class FixedChooser final : public FileChoosing {
public:
    explicit FixedChooser(QUrl folder) : m_folder(std::move(folder)) {}
    void chooseFolder(const QString &, std::function<void(std::optional<QUrl>)> done) override { done(m_folder); }

private:
    QUrl m_folder;
};

QUuid trackId(int index)
{
    return QUuid::createUuidV5(QUuid(QStringLiteral("{6d0f8f1e-2b7c-4c55-9a4e-3f1f4b8e2a10}")), QString::number(index));
}

void pause(std::chrono::milliseconds time)
{
    qvtest::waitUntil([] { return false; }, time);
}

// --- the steps, each in the window ---

struct EditFigures {
    int files = 0;
    bool finished = false;
    double seconds = 0;
    double cpuSeconds = 0;
    double copySeconds = 0;
    double copyCpuSeconds = 0;
};

// The same files copied with the same durability as a tag write's replacement (read, write
// beside, fsync, rename): the floor of any rewrite of them. On a thread at the tag writer's
// priority, so that under a hog the floor and the edit wait alike for a processor.
void durableCopy(const QList<QByteArray> &paths, EditFigures &figures)
{
    QElapsedTimer wall;
    wall.start();
    const double cpuBefore = processCpuSeconds();
    std::thread copier([&paths] {
        qv::lowerCurrentThreadPriority(qv::kBackgroundNice);
        for (const QByteArray &path : paths) {
            QFile in(QFile::decodeName(path));
            if (in.open(QIODevice::ReadOnly))
                qv::replaceFileContents(path + ".copy", in.readAll());
        }
    });
    copier.join();
    figures.copySeconds = double(wall.nsecsElapsed()) / 1e9;
    figures.copyCpuSeconds = processCpuSeconds() - cpuBefore;
    for (const QByteArray &path : paths)
        ::unlink((path + ".copy").constData());
}

// The real-file tracks selected with the Metadata tab shown, and a genre edit of them all.
EditFigures tagEdit(Heartbeat &beat, AppViewModel &model, int trackCount, int edits)
{
    EditFigures figures;
    QSet<QUuid> ids;
    for (int i = 0; i < trackCount; ++i) {
        if (hasRealFile(i, edits))
            ids.insert(trackId(i));
    }
    QList<QByteArray> paths;
    for (const AudioFile &track : model.library()) {
        if (ids.contains(track.id))
            paths.append(qv::localPathBytes(track.url));
    }
    figures.files = int(ids.size());
    const std::string count = std::to_string(ids.size());
    beat.operation("selection of " + count + " tracks");
    model.setInspectorTab(AppViewModel::InspectorTab::metadata);
    model.setSelectedAudioFileIDs(ids);
    pause(2s);

    beat.operation("genre edit of " + count + " tracks");
    MetadataEditDraft draft(model.selectedAudioFiles());
    draft.genre = {true, QStringLiteral("Экспериментальная электроника")};
    model.setMetadataEditDraft(draft);
    bool applying = false;
    bool ended = false;
    const QMetaObject::Connection watch = QObject::connect(&model, &AppViewModel::busyChanged, &model, [&] {
        if (applying && !model.isApplyingMetadataEdits())
            ended = true;
        applying = model.isApplyingMetadataEdits();
    });
    QElapsedTimer wall;
    wall.start();
    const double cpuBefore = processCpuSeconds();
    model.applyMetadataEditDraft();
    figures.finished = qvtest::waitUntil([&] { return ended; }, 60min);
    figures.seconds = double(wall.nsecsElapsed()) / 1e9;
    figures.cpuSeconds = processCpuSeconds() - cpuBefore;
    QObject::disconnect(watch);
    // The save after the run's end.
    pause(3s);

    beat.operation("(durable copy)");
    durableCopy(paths, figures);
    model.setSelectedAudioFileIDs({});
    model.setInspectorTab(AppViewModel::InspectorTab::info);
    pause(1s);
    return figures;
}

// The window's duplicates screen: shown until it shows every group, scrolled to the middle,
// and one group's track moved to the Trash.
void duplicatesScreen(Heartbeat &beat, AppViewModel &model, MainWindow &window)
{
    beat.operation("duplicates screen: first show");
    model.setSelectedSection(Navigation::duplicates());
    DuplicatesView *view = nullptr;
    qvtest::waitUntil([&] {
        view = window.findChild<DuplicatesView *>();
        return view && view->isVisible();
    }, 2min);
    if (!view)
        return;
    window.grab();
    beat.operation("duplicates screen: all rows applied");
    qvtest::waitUntil([&] { return view->isSettled(); }, 10min);
    window.grab();
    const qsizetype groups = model.duplicateGroups().size();
    beat.operation("duplicates screen: scroll to the middle");
    QScrollBar *bar = view->listView()->verticalScrollBar();
    bar->setValue(bar->maximum() / 2);
    window.grab();
    pause(500ms);
    beat.operation("duplicates screen: a group trashed");
    if (groups > 0) {
        const qsizetype tracks = model.library().size();
        model.moveTrackToTrash(model.duplicateGroups()[groups / 2].tracks.first().id);
        qvtest::waitUntil([&] { return model.duplicateGroups().size() != groups && !model.isComputingDuplicateGroups(); },
                          20s);
        qvtest::waitUntil([&] { return view->isSettled(); }, 10min);
        window.grab();
        std::printf("duplicates screen: %lld groups, %lld after a trash (%lld tracks, then %lld)\n", qlonglong(groups),
                    qlonglong(model.duplicateGroups().size()), qlonglong(tracks), qlonglong(model.library().size()));
    }
    pause(500ms);
    beat.operation("(duplicates screen left)");
    model.setSelectedSection(Navigation::library());
    pause(1s);
}

// A selection of one track in the window: the player's load until the duration is known.
void playerSelection(Heartbeat &beat, AppViewModel &model, PlayerViewModel &player, const QUrl &url)
{
    const auto track = std::find_if(model.library().cbegin(), model.library().cend(),
                                    [&](const AudioFile &t) { return t.url == url; });
    if (track == model.library().cend()) {
        std::printf("player selection: the track is not in the library\n");
        return;
    }
    beat.operation("player selection");
    model.setSelectedAudioFileIDs({track->id});
    qvtest::waitUntil([&] { return player.duration() > 0; }, 2min);
    pause(200ms);
    std::printf("player selection: duration %.2f s known\n", player.duration());
    beat.operation("(player selection cleared)");
    model.setSelectedAudioFileIDs({});
    pause(500ms);
}

// QV_BENCH_COLD_WATCH=1: the page cache is dropped (as root), so the watch start that follows
// reads the tree's folders from the disk: the cold case. Returns whether it was asked for. The
// drop itself (which writes back what is dirty first) counts for no step.
bool dropPageCacheWhenAsked(Heartbeat &beat)
{
    if (!qEnvironmentVariableIsSet("QV_BENCH_COLD_WATCH"))
        return false;
    beat.operation("(page cache drop)");
    ::sync();
    QFile drop(QStringLiteral("/proc/sys/vm/drop_caches"));
    const bool dropped = drop.open(QIODevice::WriteOnly) && drop.write("3\n") == 2;
    drop.close();
    std::printf("page cache %s before the watch start\n", dropped ? "dropped" : "could not be dropped");
    std::fflush(stdout);
    return true;
}

// Watch start of the new files' tree, on its own (the view model's auto-import does the same):
// until every folder of the tree is watched (`folders`, when known), then two seconds more.
// Prints what the watch holds: the resident memory and the heaps' bytes in use, while it runs
// beside before it and after its end.
void watchStart(Heartbeat &beat, const std::string &operation, const QString &incoming, int folders = 0)
{
    beat.operation("(memory figures)");
    pause(1s);
    const qint64 residentBefore = residentKilobytes();
    const HeapFigures heapBefore = heapFigures();
    beat.operation(operation);
    FolderWatcher watcher;
    const double cpuBefore = processCpuSeconds();
    watcher.start(QUrl::fromLocalFile(incoming), [] {});
    if (folders > 0)
        qvtest::waitUntil([&] { return watcher.watchedFolderCount() >= folders; }, 20min);
    pause(2s);
    beat.operation("(memory figures)");
    const double cpu = processCpuSeconds() - cpuBefore;
    const int watched = watcher.watchedFolderCount();
    const qint64 residentWatching = residentKilobytes();
    const HeapFigures heapWatching = heapFigures();
    watcher.stop();
    pause(1s);
    std::printf("%s: %d folders watched, %.2f s processor time; resident %.1f MB before, %.1f MB watching "
                "(%+.1f MB), %.1f MB after; heap in use %.1f MB before, %.1f MB watching (%+.1f MB)\n",
                operation.c_str(), watched, cpu, double(residentBefore) / 1024.0, double(residentWatching) / 1024.0,
                double(residentWatching - residentBefore) / 1024.0, double(residentKilobytes()) / 1024.0,
                heapBefore.inUseMB, heapWatching.inUseMB, heapWatching.inUseMB - heapBefore.inUseMB);
    std::fflush(stdout);
}

// The window's auto-import of the tree, over an empty library: its watch start and the scan of
// the whole folder, until every folder is watched and the scan has ended; then what they hold,
// the resident memory and the heaps' bytes in use, beside those before.
void watchInWindow(Heartbeat &beat, const QString &home, const QString &incoming, int folders)
{
    beat.operation("(window)");
    AppViewModelServices services = AppViewModelServices::makeDefault(home + QStringLiteral("/library.store"));
    services.fileChooser = std::make_unique<FixedChooser>(QUrl::fromLocalFile(incoming));
    QuorvelApp quorvel(std::move(services));
    MainWindow &window = quorvel.openWindow();
    AppViewModel &model = quorvel.appState();
    qvtest::waitUntil([&] { return !model.isRestoringLibrary(); }, 10min);
    qvtest::waitUntil([&] { return window.contentView()->splash() == nullptr; }, 2min);
    pause(3s);
    const qint64 residentBefore = residentKilobytes();
    const HeapFigures heapBefore = heapFigures();
    beat.operation("auto-import on (watch + scan), window");
    bool imported = false;
    QObject::connect(&model, &AppViewModel::importFinished, [&] { imported = true; });
    const double cpuBefore = processCpuSeconds();
    model.chooseAutoImportFolder();
    qvtest::waitUntil([&] { return imported && model.folderWatcher().watchedFolderCount() >= folders; }, 20min);
    pause(3s);
    beat.operation("(memory figures)");
    const double cpu = processCpuSeconds() - cpuBefore;
    const qint64 residentWatching = residentKilobytes();
    const HeapFigures heapWatching = heapFigures();
    std::printf("auto-import in the window: %d folders watched, %.2f s processor time; resident %.1f MB before, "
                "%.1f MB watching (%+.1f MB); heap in use %.1f MB before, %.1f MB watching (%+.1f MB)\n",
                model.folderWatcher().watchedFolderCount(), cpu, double(residentBefore) / 1024.0,
                double(residentWatching) / 1024.0, double(residentWatching - residentBefore) / 1024.0,
                heapBefore.inUseMB, heapWatching.inUseMB, heapWatching.inUseMB - heapBefore.inUseMB);
    std::fflush(stdout);
    model.setAutoImport(false);
}

// A tree of empty folders: `count` of them, in groups of 101 (a folder and 100 subfolders).
int makeEmptyFolders(const QString &root, int count)
{
    int made = 0;
    for (int group = 0; made < count; ++group) {
        const QString top = root + QStringLiteral("/пустые %1").arg(group, 3, 10, QLatin1Char('0'));
        if (!QDir().mkpath(top))
            return made;
        ++made;
        for (int i = 0; i < 100 && made < count; ++i, ++made) {
            if (!QDir().mkpath(top + QStringLiteral("/папка %1").arg(i, 2, 10, QLatin1Char('0'))))
                return made;
        }
    }
    return made;
}

// --- the table ---

void printTable(const Heartbeat &beat, const std::map<std::string, std::string> &goals)
{
    std::printf("%s", kTableHead);
    for (const std::string &name : beat.order()) {
        if (name == "end" || name.front() == '(')
            continue;
        const auto goal = goals.find(name);
        printRow(name, beat.stats(name), goal != goals.end() ? goal->second.c_str() : "turns ≤ 50 ms");
    }
}

// --watch-only: the watch start of the new files' tree alone, warm and then cold; with
// EMPTYFOLDERS, of a tree of that many empty folders beside them.
int watchOnly(const QString &home, int newCount, int emptyCount)
{
    const QString incoming = home + QStringLiteral("/Incoming");
    std::printf("preparing %d new files and %d empty folders (load average %.2f)\n", newCount, emptyCount,
                loadAverage());
    std::fflush(stdout);
    QDir().mkpath(incoming);
    const QByteArray tiny = newCount > 0 ? toneMp3(home + QStringLiteral("/tiny.mp3"), 0.3, QStringLiteral("32k"))
                                         : QByteArray("-");
    if (tiny.isEmpty() || writeNewFiles(incoming, newCount, tiny) != newCount
        || makeEmptyFolders(incoming, emptyCount) != emptyCount) {
        std::printf("preparing the fixtures failed\n");
        return 1;
    }
    // The tree's folders: the watched one, and those of the new files and the empty ones.
    const int fileFolders = (newCount + 4) / 5;
    const int folders = 1 + fileFolders + (fileFolders + 99) / 100 + emptyCount;
    Heartbeat beat;
    const double loadBefore = loadAverage();
    // The window first, so its resident figures are those of a process that watched nothing yet.
    watchInWindow(beat, home, incoming, folders);
    watchStart(beat, "watch start (warm)", incoming, folders);
    if (dropPageCacheWhenAsked(beat))
        watchStart(beat, "watch start", incoming, folders);
    beat.operation("end");
    std::printf("\nload average %.2f before, %.2f after\n\n", loadBefore, loadAverage());
    printTable(beat, {});
    std::fflush(stdout);
    return 0;
}

} // namespace

// The fixtures, made in a process of their own so that its memory does not count.
int prepare(const QString &home, int trackCount, int newCount, int covers, int pairs, int edits)
{
    const QString music = home + QStringLiteral("/Music/Фонотека/Архив коллекции/Альбомы и синглы");
    const QString incoming = home + QStringLiteral("/Incoming");
    QDir().mkpath(music);
    QDir().mkpath(incoming);
    const QByteArray tiny = toneMp3(home + QStringLiteral("/tiny.mp3"), 0.3, QStringLiteral("32k"));
    const QByteArray tone = withoutLeadingTag(toneMp3(home + QStringLiteral("/tone.mp3"), 2.0, QStringLiteral("64k")));
    if (tiny.isEmpty() || tone.isEmpty()) {
        std::printf("the ffmpeg program made no file\n");
        return 1;
    }
    if (!prepareStore(home + QStringLiteral("/library.store"), music, trackCount, covers, pairs, edits, tone))
        return 1;
    return writeNewFiles(incoming, newCount, tiny) == newCount ? 0 : 1;
}

int main(int argc, char **argv)
{
    qv::keepLargeBlocksInHeap();
    const QString home = qvtest::useTemporaryProfile("qv-large-library-bench");
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication::setApplicationName(QStringLiteral("Quorvel"));
    QApplication::setOrganizationName(QStringLiteral("Quorvel"));
    QApplication app(argc, argv);
    // The window in the look the application gives it.
    QApplication::setStyle(new qv::Style);
    std::setlocale(LC_NUMERIC, "C");
    QStringList args = app.arguments().mid(1);
    if (args.value(0) == QStringLiteral("--prepare"))
        return prepare(args.value(1), args.value(2).toInt(), args.value(3).toInt(), args.value(4).toInt(),
                       args.value(5).toInt(), args.value(6).toInt());
    if (args.value(0) == QStringLiteral("--watch-only"))
        return watchOnly(home, args.size() > 1 ? std::max(0, args[1].toInt()) : 50000,
                         args.size() > 2 ? std::max(0, args[2].toInt()) : 0);
    const bool hogWanted = args.removeAll(QStringLiteral("--hog")) > 0;
    // --restore-only FOLDER: only the start-up, the restore and a search, over fixtures kept in
    // FOLDER (made there on the first run), for looking at the memory with a profiler.
    const bool restoreOnly = args.value(0) == QStringLiteral("--restore-only");
    const QString fixtures = restoreOnly ? args.value(1) : home;
    if (restoreOnly)
        args = args.mid(2);
    const int trackCount = args.size() > 0 ? std::max(1, args[0].toInt()) : 100000;
    const int newCount = args.size() > 1 ? std::max(1, args[1].toInt()) : 50000;
    const int coverCount = args.size() > 2 ? std::max(0, args[2].toInt()) : 3000;
    const int pairCount = args.size() > 3 ? std::max(0, args[3].toInt()) : 20000;
    const int editCount = args.size() > 4 ? std::max(0, args[4].toInt()) : 10000;

    const QString incoming = fixtures + QStringLiteral("/Incoming");
    const QString storePath = fixtures + QStringLiteral("/library.store");

    QElapsedTimer clock;
    clock.start();
    std::printf("preparing %d saved tracks (%d with a cover, %d duplicate pairs, %d real files) and %d new files "
                "(load average %.2f)\n",
                trackCount, coverCount, pairCount, editCount, newCount, loadAverage());
    std::fflush(stdout);
    if (!restoreOnly || !QFile::exists(storePath)) {
        QDir().mkpath(fixtures);
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        child.setStandardInputFile(QProcess::nullDevice());
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--prepare"), fixtures, QString::number(trackCount), QString::number(newCount),
                     QString::number(coverCount), QString::number(pairCount), QString::number(editCount)});
        if (!child.waitForFinished(60 * 60 * 1000) || child.exitCode() != 0) {
            std::printf("preparing the fixtures failed\n");
            return 1;
        }
    }
    std::printf("prepared in %.1f s\n", clock.elapsed() / 1000.0);
    std::fflush(stdout);
    // The page cache keeps what was just written, so "watch start" here is the warm case.

    CpuHog hog;
    const int hogWorkers = QThread::idealThreadCount();
    if (hogWanted) {
        if (!hog.start(hogWorkers)) {
            std::printf("the stress-ng program did not start\n");
            return 1;
        }
        pause(3s);
    }

    Heartbeat beat;
    std::printf("each step as it ends (the goals follow in the table at the end):\n%s", kTableHead);
    beat.printEachStep();
    const double loadBefore = loadAverage();
    clock.restart();

    // Start-up and restore, in the window.
    beat.operation("start-up and restore");
    AppViewModelServices services = AppViewModelServices::makeDefault(storePath);
    services.fileChooser = std::make_unique<FixedChooser>(QUrl::fromLocalFile(incoming));
    QuorvelApp quorvel(std::move(services));
    MainWindow &window = quorvel.openWindow();
    AppViewModel &model = quorvel.appState();
    qvtest::waitUntil([&] { return !model.isRestoringLibrary(); }, 10min);
    const double restoredSeconds = clock.elapsed() / 1000.0;
    const qsizetype restored = model.library().size();
    // The duplicate groups follow on the worker; let them land (they change nothing shown when
    // they are the ones held, so no change signal marks their end).
    qvtest::waitUntil([&] { return !model.isComputingDuplicateGroups(); }, 2min);
    const double groupedSeconds = clock.elapsed() / 1000.0;
    qvtest::waitUntil([&] { return window.contentView()->splash() == nullptr; }, 2min);
    pause(2s);
    const double restoreSeconds = clock.elapsed() / 1000.0;
    const qint64 peakAfterRestore = peakResidentKilobytes();

    // A search, as the table asks for it (off the main thread for a library this large).
    beat.operation("search");
    qsizetype hits = 0;
    for (const QString &query : {QStringLiteral("a"), QStringLiteral("тени"), QStringLiteral("zzzz-none")}) {
        bool found = false;
        QTimer::singleShot(0, [&, query] {
            model.filteredRowsLater(query, std::nullopt, &model, [&](QList<qsizetype> rows) {
                hits += rows.size();
                found = true;
            });
        });
        qvtest::waitUntil([&] { return found; }, 5min);
        pause(200ms);
    }
    beat.operation(restoreOnly ? "end" : "(search done)");
    const HeapFigures heapAfterSearch = heapFigures();
    if (restoreOnly) {
        const Heartbeat::Stats &r = beat.stats("start-up and restore");
        std::printf("%lld tracks restored in %.1f s; resident %.1f MB, peak %.1f MB\n", qlonglong(restored),
                    restoreSeconds, double(r.residentAtEnd) / 1024.0, double(peakAfterRestore) / 1024.0);
        std::printf("restore done at %.1f s, duplicate groups at %.1f s; load average %.2f before, %.2f after\n",
                    restoredSeconds, groupedSeconds, loadBefore, loadAverage());
        std::printf("start-up and restore: longest turn %.1f ms (main cpu %.1f ms)\n", r.wall, r.cpu);
        std::printf("heap after restore and search: %.1f MB in use, %.1f MB free in the heaps\n",
                    heapAfterSearch.inUseMB, heapAfterSearch.freeMB);
        if (qEnvironmentVariableIsSet("QV_BENCH_TURN_TIMES"))
            std::printf("  longest turn ended at %.6f (cpu)\n", r.cpuTurnEndsAt);
        std::fflush(stdout);
        std::_Exit(0); // nothing is saved, nothing freed
    }

    // The duplicates screen first: a tag edit changes the sizes of the files it rewrites.
    duplicatesScreen(beat, model, window);
    std::fflush(stdout);

    const EditFigures edit = tagEdit(beat, model, trackCount, editCount);
    std::printf("genre edit of %d tracks: %s in %.1f s (%.1f s CPU); durable copy %.1f s (%.1f s CPU)\n",
                edit.files, edit.finished ? "finished" : "NOT finished", edit.seconds, edit.cpuSeconds,
                edit.copySeconds, edit.copyCpuSeconds);
    std::fflush(stdout);

    dropPageCacheWhenAsked(beat);
    watchStart(beat, "watch start", incoming);

    // Import of the new files.
    beat.operation("import of new files");
    QElapsedTimer importClock;
    importClock.start();
    const double cpuBeforeImport = processCpuSeconds();
    bool imported = false;
    QObject::connect(&model, &AppViewModel::importFinished, [&] { imported = true; });
    // Each stage of the import is a step of its own.
    const QMetaObject::Connection stages = QObject::connect(&model, &AppViewModel::busyChanged, [&] {
        if (model.isScanningLibrary())
            beat.operation("import: scan and add");
        else if (model.isAnalyzingTechnicalMetadata())
            beat.operation("import: technical reading");
        else if (model.isReadingMetadata())
            beat.operation("import: tag reading");
        else
            beat.operation("import: bookmarks, save, duplicates");
    });
    model.handleFileImport({{QUrl::fromLocalFile(incoming)}, std::nullopt});
    qvtest::waitUntil([&] { return imported; }, 60min);
    // The save and the duplicate groups run on after the run's end.
    qvtest::waitUntil([&] { return !model.isComputingDuplicateGroups(); }, 10min);
    pause(5s);
    QObject::disconnect(stages);
    beat.operation("(import done)");
    const double importSeconds = importClock.elapsed() / 1000.0;
    const double importCpuSeconds = processCpuSeconds() - cpuBeforeImport;
    const qsizetype afterImport = model.library().size();
    const qint64 residentAfterImport = residentKilobytes();
    const HeapFigures heapAfterImport = heapFigures();
    printArenas("after the import");
    // QV_BENCH_EXIT_AFTER_IMPORT=1: ends here without freeing anything, so a heap profiler
    // lists everything the view model holds after the import as not freed.
    if (qEnvironmentVariableIsSet("QV_BENCH_EXIT_AFTER_IMPORT")) {
        std::printf("import of %d files: %.1f s, %.1f s processor time; resident after it %.1f MB, heap %.1f MB in use\n",
                    newCount, importSeconds, importCpuSeconds, double(residentAfterImport) / 1024.0,
                    heapAfterImport.inUseMB);
        std::fflush(stdout);
        hog.stop();
        // The fixtures go (nothing else runs the temporary profile's clean-up).
        if (!restoreOnly)
            QDir(home).removeRecursively();
        std::_Exit(0);
    }
    playerSelection(beat, model, quorvel.player(),
                    qv::fileUrl(incoming + QStringLiteral("/set000/album00/tone 0.mp3")));

    // Auto-import on the same folder: watch start and a scan that finds nothing new, then a
    // change in the folder and its rescan.
    beat.operation("auto-import on (watch + scan)");
    imported = false;
    model.chooseAutoImportFolder();
    qvtest::waitUntil([&] { return imported; }, 20min);
    pause(2s);
    beat.operation("rescan after a change");
    imported = false;
    QFile note(incoming + QStringLiteral("/set000/notes.txt"));
    if (note.open(QIODevice::WriteOnly))
        note.write("not audio");
    note.close();
    qvtest::waitUntil([&] { return imported; }, 20min);
    pause(2s);
    // A change that adds one file: its rescan imports it.
    beat.operation("rescan adding one file");
    imported = false;
    // The copy runs on a thread of its own: QFile::copy syncs the new file to the disk, a wait
    // of the bench's own that would otherwise count as the window's blocked stretch.
    std::atomic<bool> copied{false};
    std::unique_ptr<QThread> copier(QThread::create([&] {
        QFile::copy(fixtures + QStringLiteral("/tiny.mp3"), incoming + QStringLiteral("/set000/one more.mp3"));
        copied = true;
    }));
    copier->start();
    qvtest::waitUntil([&] { return copied.load(); }, 5min);
    copier->wait();
    qvtest::waitUntil([&] { return imported; }, 20min);
    qvtest::waitUntil([&] { return !model.isComputingDuplicateGroups(); }, 10min);
    pause(5s);
    beat.operation("(memory figures)");
    const qint64 residentAfterRescan = residentKilobytes();
    const HeapFigures heapAfterRescan = heapFigures();
    model.setAutoImport(false);

    // Select-all and removing every track.
    beat.operation("select-all");
    QTimer::singleShot(0, [&] { model.selectAll(model.library()); });
    qvtest::waitUntil([&] { return model.selectedAudioFileIDs().size() == model.library().size(); }, 5min);
    pause(1s);
    const qsizetype selected = model.selectedAudioFileIDs().size();
    beat.operation("removing all");
    bool saved = false;
    QObject::connect(&model, &AppViewModel::librarySaved, [&](bool) { saved = true; });
    QTimer::singleShot(0, [&] { model.removeSelectedTracks(); });
    qvtest::waitUntil([&] { return saved; }, 20min);
    pause(2s);
    const qsizetype afterRemoval = model.library().size();
    beat.operation("end");
    const double loadAfter = loadAverage();
    hog.stop();

    std::printf("\nlibrary of %lld restored tracks, %lld after the import of %d files (%.1f s), %lld selected, "
                "%lld after removal; restore %.1f s (duplicate groups at %.1f s)\n",
                qlonglong(restored), qlonglong(afterImport), newCount, importSeconds, qlonglong(selected),
                qlonglong(afterRemoval), restoredSeconds, groupedSeconds);
    std::printf("%s; load average %.2f before, %.2f at the end; search hits %lld\n\n",
                hogWanted ? qPrintable(QStringLiteral("under stress-ng --cpu %1").arg(hogWorkers)) : "no hog",
                loadBefore, loadAfter, qlonglong(hits));
    const std::string editName = "genre edit of " + std::to_string(edit.files) + " tracks";
    char editGoal[160];
    std::snprintf(editGoal, sizeof editGoal, "turns ≤ 50 ms; %.1f s ≤ 2 × %.1f s of a durable copy (%.2f×)",
                  edit.seconds, edit.copySeconds, edit.copySeconds > 0 ? edit.seconds / edit.copySeconds : 0.0);
    char restoreGoal[120];
    std::snprintf(restoreGoal, sizeof restoreGoal, "turns ≤ 50 ms; 350 MB (peak %.1f ≤ 400)",
                  double(peakAfterRestore) / 1024.0);
    printTable(beat, {{"start-up and restore", restoreGoal}, {editName, editGoal}});
    // QV_BENCH_TURN_TIMES=1: when each longest turn ended, for `perf record -k CLOCK_MONOTONIC`.
    if (qEnvironmentVariableIsSet("QV_BENCH_TURN_TIMES")) {
        for (const std::string &name : beat.order()) {
            if (name != "end" && name.front() != '(')
                std::printf("  longest turn of %s ended at %.6f\n", name.c_str(), beat.stats(name).cpuTurnEndsAt);
        }
    }
    std::printf("import: %.1f s processor time\n", importCpuSeconds);
    std::printf("%-40s %9.1f MB\n", "resident after the import", double(residentAfterImport) / 1024.0);
    std::printf("%-40s %9.1f MB\n", "resident after a rescan adding one file", double(residentAfterRescan) / 1024.0);
    const std::pair<const char *, HeapFigures> heaps[] = {{"heap after restore and search", heapAfterSearch},
                                                          {"heap after the import", heapAfterImport},
                                                          {"heap after a rescan adding one file", heapAfterRescan}};
    for (const auto &[name, heap] : heaps)
        std::printf("%-40s %9.1f MB in use, %7.1f MB free in the heaps\n", name, heap.inUseMB, heap.freeMB);
    std::printf("peak resident over the whole run: %.1f MB\n", double(peakResidentKilobytes()) / 1024.0);
    std::fflush(stdout);
    return 0;
}
