// The real program the way a person uses it: under a virtual X display, with an empty home
// folder, the chooser opened with Ctrl+O, two file paths typed into it and confirmed with
// Return; then the saved library and the screen are checked. Every process the test starts
// (the display server, the program, the key presser, the screenshot) is stopped at the end,
// and every wait is bounded.

#include "support/Fixtures.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <unistd.h>

namespace {

// The bound of a wait for the program (its window, its end): generous, as a loaded machine may
// take many times longer than a quiet one, and a passing wait ends as soon as its event comes.
constexpr std::chrono::milliseconds programBound = std::chrono::seconds(120);

struct ProgramRun {
    bool finished = false;
    int exitCode = -1;
    QString output;
};

// Runs a program to its end within the time given, killed after it.
ProgramRun run(const QString &program, const QStringList &arguments, const QProcessEnvironment &environment,
        int timeoutMs = 15000)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(program, arguments);
    ProgramRun result;
    if (!process.waitForStarted(5000))
        return result;
    result.finished = process.waitForFinished(timeoutMs);
    if (!result.finished) {
        process.kill();
        process.waitForFinished(2000);
    }
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.output = QString::fromLocal8Bit(process.readAll());
    return result;
}

// Waits until the condition holds, checking every interval; false when time ran out.
bool pollUntil(const std::function<bool()> &condition, int timeoutMs, int intervalMs = 200)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > timeoutMs)
            return condition();
        QThread::msleep(intervalMs);
    }
    return true;
}

// A process of the test's own, in a process group of its own, so that stopping it also stops
// whatever it started. Stopped when it goes out of scope.
class OwnedProcess {
public:
    OwnedProcess() { m_process.setChildProcessModifier([] { ::setsid(); }); }
    ~OwnedProcess() { stop(); }

    QProcess &process() { return m_process; }

    // Asks the process to end (the program then saves its library and quits), killing it when
    // it has not ended within the bound. True when it has ended.
    bool stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return true;
        const pid_t group = pid_t(m_process.processId());
        ::kill(-group, SIGTERM);
        if (!m_process.waitForFinished(int(programBound.count()))) {
            std::fprintf(stderr, "process %d did not end within %lld ms of SIGTERM; killed\n", int(group),
                         static_cast<long long>(programBound.count()));
            ::kill(-group, SIGKILL);
            m_process.waitForFinished(int(programBound.count()));
        }
        // Anything left in the group.
        ::kill(-group, SIGKILL);
        return m_process.state() == QProcess::NotRunning;
    }

private:
    QProcess m_process;
};

bool isNear(QRgb pixel, QRgb expected, int tolerance)
{
    return std::abs(qRed(pixel) - qRed(expected)) <= tolerance && std::abs(qGreen(pixel) - qGreen(expected)) <= tolerance
        && std::abs(qBlue(pixel) - qBlue(expected)) <= tolerance;
}

int luminance(QRgb p)
{
    return (qRed(p) * 299 + qGreen(p) * 587 + qBlue(p) * 114) / 1000;
}

// The sidebar is on screen: its 1-pixel divider runs down the column right of its 232 pixels
// in one colour that differs from both neighbours, and the sidebar holds accent green (the
// logo and the selected section's bar).
::testing::AssertionResult showsSidebar(const QImage &shot, QPoint origin)
{
    const int x = origin.x() + 232;
    const int top = origin.y() + 120, bottom = origin.y() + 560;
    if (shot.width() <= x + 1 || shot.height() <= bottom)
        return ::testing::AssertionFailure() << "screenshot too small";
    const QRgb line = shot.pixel(x, top);
    int differsLeft = 0, differsRight = 0;
    for (int y = top; y <= bottom; ++y) {
        if (!isNear(shot.pixel(x, y), line, 2))
            return ::testing::AssertionFailure() << "no divider line at x = 232 (y = " << y - origin.y() << ")";
        differsLeft += std::abs(luminance(shot.pixel(x - 1, y)) - luminance(line)) >= 6 ? 1 : 0;
        differsRight += std::abs(luminance(shot.pixel(x + 1, y)) - luminance(line)) >= 6 ? 1 : 0;
    }
    const int span = bottom - top + 1;
    if (differsLeft < span * 8 / 10 || differsRight < span * 8 / 10)
        return ::testing::AssertionFailure() << "the column at x = 232 is not set off from its neighbours";
    int green = 0;
    for (int y = origin.y(); y < origin.y() + 300; ++y)
        for (int sx = origin.x(); sx < x; ++sx) {
            const QRgb p = shot.pixel(sx, y);
            green += (qGreen(p) > qRed(p) + 50 && qGreen(p) > qBlue(p) + 20) ? 1 : 0;
        }
    if (green < 20)
        return ::testing::AssertionFailure() << "no accent green in the sidebar";
    return ::testing::AssertionSuccess();
}

// Track rows are on screen: the rows' 36 × 36 artwork stand-ins (filled with the hover colour)
// stacked in one column of the content area, one per row.
int visibleRowThumbnails(const QImage &shot, QPoint origin)
{
    const QRgb hover = qRgb(0x1E, 0x1F, 0x23);
    int best = 0;
    for (int x = origin.x() + 240; x < origin.x() + 700 && x < shot.width(); ++x) {
        int runs = 0, length = 0;
        for (int y = origin.y(); y < shot.height(); ++y) {
            if (isNear(shot.pixel(x, y), hover, 3)) {
                ++length;
                continue;
            }
            runs += (length >= 30 && length <= 40) ? 1 : 0;
            length = 0;
        }
        best = std::max(best, runs);
    }
    return best;
}

// The vertical centres of the rows' 36-pixel artwork stand-ins in a window's screenshot, top
// to bottom: runs of the stand-ins' colour in a column just inside their left edge.
QList<int> thumbnailCentres(const QImage &shot, const QRect &frame, QRgb standIn)
{
    // The content area starts right of the sidebar and its divider; the stand-in 24 + 30 + 12
    // + 7 pixels into it.
    const int x = frame.left() + 233 + 73 + 4;
    QList<int> centres;
    int runStart = -1;
    QRgb runColour = 0;
    for (int y = frame.top() + 60; y < frame.bottom() && y < shot.height(); ++y) {
        const QRgb p = shot.pixel(x, y);
        if (runStart >= 0 && isNear(p, runColour, 3))
            continue;
        const int length = y - runStart;
        if (runStart >= 0 && length >= 28 && length <= 38 && isNear(runColour, standIn, 3))
            centres << runStart + length / 2;
        runStart = y;
        runColour = p;
    }
    return centres;
}

class ImportEndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        xdotool = QStandardPaths::findExecutable(QStringLiteral("xdotool"));
        const QString bin = QCoreApplication::applicationDirPath();
        quorvel = bin + QStringLiteral("/Quorvel");
        qvtool = bin + QStringLiteral("/qvtool");
        if (xvfb.isEmpty() || xdotool.isEmpty())
            GTEST_SKIP() << "Xvfb or xdotool is not installed (scripts/install-deps.sh installs them)";
        if (!QFileInfo(quorvel).isExecutable() || !QFileInfo(qvtool).isExecutable())
            GTEST_SKIP() << "Quorvel or qvtool is not built";
        ASSERT_TRUE(dir.isValid());
    }

    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const QString &key : env.keys())
            if (key.startsWith(QStringLiteral("XDG_")) || key.startsWith(QStringLiteral("QT_"))
                || key.startsWith(QStringLiteral("DBUS_")) || key.startsWith(QStringLiteral("PULSE_")))
                env.remove(key);
        env.insert(QStringLiteral("HOME"), m_home.isEmpty() ? home() : m_home);
        env.insert(QStringLiteral("DISPLAY"), display);
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.filePath(QStringLiteral("run")));
        // No session bus and no sound server is reached, and none is started on demand.
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                   QStringLiteral("unix:path=") + dir.filePath(QStringLiteral("no-bus")));
        env.insert(QStringLiteral("PULSE_SERVER"), QStringLiteral("unix:") + dir.filePath(QStringLiteral("no-pulse")));
        env.insert(QStringLiteral("PULSE_CLIENTCONFIG"), dir.filePath(QStringLiteral("pulse-client.conf")));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        return env;
    }
    QString home() const { return dir.filePath(QStringLiteral("home")); }

    bool startDisplay()
    {
        QProcess &x = server.process();
        x.setProcessChannelMode(QProcess::SeparateChannels);
        // The server picks a free display number and writes it to its standard output. Keys do
        // not repeat ("-r"): on a loaded machine a key typed by xdotool can stay down past the
        // repeat delay, and the typed path then holds that character several times.
        x.start(xvfb, {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"), QStringLiteral("0"),
                       QStringLiteral("1440x900x24"), QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                       QStringLiteral("-r")});
        if (!x.waitForStarted(5000))
            return false;
        QByteArray number;
        QElapsedTimer timer;
        timer.start();
        while (!number.contains('\n') && timer.elapsed() < 15000) {
            x.waitForReadyRead(500);
            number += x.readAllStandardOutput();
            if (x.state() == QProcess::NotRunning)
                return false;
        }
        number = number.trimmed();
        if (number.isEmpty())
            return false;
        display = QStringLiteral(":") + QString::fromLatin1(number);
        return true;
    }

    // Waits in the event loop for a shown top-level window whose title matches the pattern, until
    // the first of: it is there (a search that returns only once it is mapped), `owner` has
    // ended, the bound has passed. The window's id, or empty.
    QString waitForWindow(const QString &titlePattern, QProcess &owner) const
    {
        QElapsedTimer timer;
        timer.start();
        while (owner.state() != QProcess::NotRunning && timer.elapsed() < programBound.count()) {
            QProcess search;
            search.setProcessEnvironment(environment());
            search.setStandardInputFile(QProcess::nullDevice());
            QEventLoop loop;
            QObject::connect(&search, &QProcess::finished, &loop, &QEventLoop::quit);
            QObject::connect(&search, &QProcess::errorOccurred, &loop, &QEventLoop::quit);
            QObject::connect(&owner, &QProcess::finished, &loop, &QEventLoop::quit);
            QTimer::singleShot(std::max<qint64>(0, programBound.count() - timer.elapsed()), &loop, &QEventLoop::quit);
            search.start(xdotool, {QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--onlyvisible"),
                                   QStringLiteral("--name"), titlePattern});
            if (search.state() != QProcess::NotRunning)
                loop.exec();
            if (search.state() != QProcess::NotRunning) {
                search.kill();
                search.waitForFinished(5000);
            }
            const QStringList ids = QString::fromLocal8Bit(search.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
            if (!ids.isEmpty())
                return ids.last();
            // The search ended without a window (an X error when a window went away while it
            // looked, say): it is asked again.
        }
        return {};
    }

    ::testing::AssertionResult xdo(const QStringList &arguments) const
    {
        // Typing a long text takes a while on a busy machine.
        const ProgramRun r = run(xdotool, arguments, environment(), 60000);
        if (r.exitCode == 0)
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "xdotool " << arguments.join(u' ').toStdString() << ": "
                                             << r.output.toStdString();
    }

    // Starts the program and waits for its window; returns the window's id (empty if none,
    // with what went wrong in `failure`).
    QString startProgram(std::string *failure)
    {
        QProcess &app = program.process();
        // A start while the last run is still ending would do nothing, and that run's end
        // would then read as a program that opened no window.
        if (app.state() != QProcess::NotRunning) {
            *failure = "the last run of the program is still ending";
            return {};
        }
        app.setProcessEnvironment(environment());
        app.setProcessChannelMode(QProcess::MergedChannels);
        app.setStandardInputFile(QProcess::nullDevice());
        app.start(quorvel, {});
        if (!app.waitForStarted(int(programBound.count()))) {
            *failure = "the program did not start: " + app.errorString().toStdString();
            return {};
        }
        const QString window = waitForWindow(QStringLiteral("^Quorvel$"), app);
        if (window.isEmpty())
            *failure = (app.state() == QProcess::NotRunning ? "the program ended without a window; output: "
                                                             : "no window within the bound; output: ")
                + app.readAll().toStdString();
        return window;
    }

    // The window's place and size on the screen.
    QRect windowGeometry(const QString &window) const
    {
        const ProgramRun geometry =
            run(xdotool, {QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), window}, environment());
        QRect r;
        for (const QString &line : geometry.output.split(u'\n')) {
            if (line.startsWith(QStringLiteral("X=")))
                r.moveLeft(line.mid(2).toInt());
            if (line.startsWith(QStringLiteral("Y=")))
                r.moveTop(line.mid(2).toInt());
            if (line.startsWith(QStringLiteral("WIDTH=")))
                r.setWidth(line.mid(6).toInt());
            if (line.startsWith(QStringLiteral("HEIGHT=")))
                r.setHeight(line.mid(7).toInt());
        }
        return r;
    }

    std::optional<QImage> screenshot(const QString &name) const
    {
        const QString file = QDir(QCoreApplication::applicationDirPath() + QStringLiteral("/../grabs"))
                                 .absoluteFilePath(name + QStringLiteral(".png"));
        QDir().mkpath(QFileInfo(file).absolutePath());
        const ProgramRun r = run(QCoreApplication::applicationFilePath(), {QStringLiteral("--grab-screen"), file}, environment(), 15000);
        if (r.exitCode != 0)
            return std::nullopt;
        QImage image(file);
        if (image.isNull())
            return std::nullopt;
        return image.convertToFormat(QImage::Format_RGB32);
    }

    QStringList storedTracks() const
    {
        const ProgramRun r = run(qvtool, {QStringLiteral("library")}, environment(), 15000);
        return r.exitCode == 0 ? r.output.split(u'\n', Qt::SkipEmptyParts) : QStringList();
    }

    // Everything up to the import in the store; the window's position on the screen.
    void importTwoFilesThroughTheChooser(QPoint *origin)
    {
        ASSERT_TRUE(QDir().mkpath(home()));
        ASSERT_TRUE(QDir().mkpath(dir.filePath(QStringLiteral("run"))));
        QFile::setPermissions(dir.filePath(QStringLiteral("run")), QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                                        | QFileDevice::ExeOwner);
        ASSERT_TRUE(qvtest::writeFile(dir.filePath(QStringLiteral("pulse-client.conf")), "autospawn = no\n"));
        ASSERT_TRUE(QDir().mkpath(dir.filePath(QStringLiteral("music"))));
        for (const QString &name : {QStringLiteral("first.wav"), QStringLiteral("second.wav")}) {
            const QString file = dir.filePath(QStringLiteral("music/") + name);
            ASSERT_TRUE(qvtest::runFfmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                           QStringLiteral("sine=frequency=440:duration=2"), file}))
                << name.toStdString();
            files << file;
        }

        ASSERT_TRUE(startDisplay()) << "the virtual display did not start";
        std::string failure;
        const QString window = startProgram(&failure);
        ASSERT_FALSE(window.isEmpty()) << "no window: " << failure;
        const ProgramRun geometry = run(xdotool, {QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), window},
                                 environment());
        for (const QString &line : geometry.output.split(u'\n')) {
            if (line.startsWith(QStringLiteral("X=")))
                origin->setX(line.mid(2).toInt());
            if (line.startsWith(QStringLiteral("Y=")))
                origin->setY(line.mid(2).toInt());
        }

        // Past the splash, as a person would wait.
        QThread::msleep(3500);
        ASSERT_TRUE(xdo({QStringLiteral("windowfocus"), window}));
        ASSERT_TRUE(xdo({QStringLiteral("key"), QStringLiteral("ctrl+o")}));
        const QString chooser = waitForWindow(QStringLiteral("^Add Audio Files"), program.process());
        ASSERT_FALSE(chooser.isEmpty()) << "Ctrl+O opened no chooser";
        QThread::msleep(500);
        xdo({QStringLiteral("windowfocus"), chooser});
        const QString typed = QStringLiteral("\"%1\" \"%2\"").arg(files[0], files[1]);
        ASSERT_TRUE(xdo({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), typed}));
        QThread::msleep(300);
        ASSERT_TRUE(xdo({QStringLiteral("key"), QStringLiteral("Return")}));

        QStringList tracks;
        const bool stored = pollUntil(
            [&] {
                tracks = storedTracks();
                return tracks.size() >= 2;
            },
            120000, 500);
        if (!stored)
            screenshot(QStringLiteral("end-to-end-no-import"));
        ASSERT_TRUE(stored) << "the library holds " << tracks.size() << " track(s)";
        QStringList paths;
        for (const QString &line : tracks)
            paths << QUrl(QJsonDocument::fromJson(line.toUtf8()).object().value(QStringLiteral("url")).toString())
                         .toLocalFile();
        paths.sort();
        EXPECT_EQ(paths, files);
    }

    QTemporaryDir dir;
    // Another home folder than home(), when set.
    QString m_home;
    QString xvfb, xdotool, quorvel, qvtool, display;
    QStringList files;
    // Declared in start order, so the program stops before its display.
    OwnedProcess server;
    OwnedProcess program;
};

TEST_F(ImportEndToEnd, TwoFilesTypedIntoTheChooserAreStoredAndTheSidebarShows)
{
    QPoint origin;
    importTwoFilesThroughTheChooser(&origin);
    if (HasFatalFailure())
        return;
    std::optional<QImage> shot;
    // The window is repainted after the import; the check is given a few tries.
    const bool sidebar = pollUntil(
        [&] {
            shot = screenshot(QStringLiteral("end-to-end"));
            return shot && showsSidebar(*shot, origin);
        },
        20000, 500);
    ASSERT_TRUE(shot.has_value()) << "no screenshot";
    EXPECT_TRUE(sidebar) << showsSidebar(*shot, origin).message();
}

// Screens for a person to look at, saved in the build folder's "grabs": dark and light, in the
// three interface languages, at the smallest and the opening window size, with an empty library
// and with two tracks selected; with the selection at the smallest size also the player bar
// alone and the remove-tracks alert.
TEST_F(ImportEndToEnd, ScreenshotsInEveryLanguageAppearanceAndSize)
{
    ASSERT_TRUE(QDir().mkpath(dir.filePath(QStringLiteral("run"))));
    QFile::setPermissions(dir.filePath(QStringLiteral("run")),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    ASSERT_TRUE(qvtest::writeFile(dir.filePath(QStringLiteral("pulse-client.conf")), "autospawn = no\n"));
    ASSERT_TRUE(QDir().mkpath(dir.filePath(QStringLiteral("music"))));
    QStringList music;
    for (const QString &name : {QStringLiteral("Morning Light.wav"), QStringLiteral("Second Wind.wav")}) {
        const QString file = dir.filePath(QStringLiteral("music/") + name);
        ASSERT_TRUE(qvtest::runFfmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                       QStringLiteral("sine=frequency=440:duration=2"), file}));
        music << file;
    }
    ASSERT_TRUE(startDisplay()) << "the virtual display did not start";

    // One home with an empty library, one with the two tracks already imported.
    const QString emptyHome = dir.filePath(QStringLiteral("home-empty"));
    const QString fullHome = dir.filePath(QStringLiteral("home-full"));
    for (const QString &h : {emptyHome, fullHome})
        ASSERT_TRUE(QDir().mkpath(h + QStringLiteral("/.config/Quorvel")));
    m_home = fullHome;
    const ProgramRun imported = run(qvtool, QStringList{QStringLiteral("import")} + music, environment(), 120000);
    ASSERT_EQ(imported.exitCode, 0) << imported.output.toStdString();

    int saved = 0;
    for (const char *appearance : {"dark", "light"})
        for (const char *language : {"ru", "en", "es"})
            for (bool selection : {false, true}) {
                SCOPED_TRACE(testing::Message() << appearance << " " << language << (selection ? " selection" : " empty"));
                m_home = selection ? fullHome : emptyHome;
                ASSERT_TRUE(qvtest::writeFile(m_home + QStringLiteral("/.config/Quorvel/Quorvel.conf"),
                                              QByteArray("[General]\nappLanguage=") + language
                                                  + "\nappearanceMode=" + appearance + "\n"));
                std::string failure;
                const QString window = startProgram(&failure);
                ASSERT_FALSE(window.isEmpty()) << "no window: " << failure;
                // Past the splash.
                QThread::msleep(3500);
                for (const QSize size : {QSize(1440, 900), QSize(980, 620)}) {
                    ASSERT_TRUE(xdo({QStringLiteral("windowsize"), window, QString::number(size.width()),
                                     QString::number(size.height())}));
                    ASSERT_TRUE(pollUntil([&] { return windowGeometry(window).size() == size; }, 15000))
                        << "the window did not take " << size.width() << " x " << size.height();
                    const QRect frame = windowGeometry(window);
                    // Selected once, at the first size; the selection stays through the resize.
                    if (selection && size == QSize(1440, 900)) {
                        // The two rows: click the first, Shift-click the second. They are found
                        // by their artwork stand-ins.
                        ASSERT_TRUE(xdo({QStringLiteral("mousemove"), QString::number(frame.left() + 5),
                                         QString::number(frame.bottom() - 5)}));
                        QThread::msleep(300);
                        const std::optional<QImage> before = screenshot(QStringLiteral("e2e-scratch"));
                        ASSERT_TRUE(before.has_value());
                        const QRgb standIn = QByteArray(appearance) == "dark" ? qRgb(0x1E, 0x1F, 0x23) : qRgb(0xEA, 0xEC, 0xEF);
                        const QList<int> rows = thumbnailCentres(*before, frame, standIn);
                        ASSERT_GE(rows.size(), 2) << "the two rows are not on screen";
                        const int x = frame.left() + 232 + 300;
                        const int firstCentre = rows[0];
                        const int rowHeight = rows[1] - rows[0];
                        ASSERT_TRUE(xdo({QStringLiteral("mousemove"), QString::number(x), QString::number(firstCentre)}));
                        ASSERT_TRUE(xdo({QStringLiteral("click"), QStringLiteral("1")}));
                        ASSERT_TRUE(xdo({QStringLiteral("mousemove"), QString::number(x),
                                         QString::number(firstCentre + rowHeight)}));
                        ASSERT_TRUE(xdo({QStringLiteral("keydown"), QStringLiteral("shift")}));
                        ASSERT_TRUE(xdo({QStringLiteral("click"), QStringLiteral("1")}));
                        ASSERT_TRUE(xdo({QStringLiteral("keyup"), QStringLiteral("shift")}));
                        // Away from the rows, so no hover look shows.
                        ASSERT_TRUE(xdo({QStringLiteral("mousemove"), QString::number(frame.left() + 5),
                                         QString::number(frame.bottom() - 5)}));
                    }
                    QThread::msleep(800);
                    const QString name = QStringLiteral("e2e-%1-%2-%3x%4-%5")
                                             .arg(QLatin1String(appearance), QLatin1String(language))
                                             .arg(size.width())
                                             .arg(size.height())
                                             .arg(selection ? QStringLiteral("selection") : QStringLiteral("empty"));
                    const std::optional<QImage> shot = screenshot(QStringLiteral("e2e-scratch"));
                    ASSERT_TRUE(shot.has_value()) << "no screenshot";
                    const QImage shown = shot->copy(frame);
                    ASSERT_EQ(shown.size(), size);
                    const QString file = QDir(QCoreApplication::applicationDirPath() + QStringLiteral("/../grabs"))
                                             .absoluteFilePath(name + QStringLiteral(".png"));
                    ASSERT_TRUE(shown.save(file));
                    ++saved;
                    if (selection && size == QSize(980, 620)) {
                        // The player bar at the smallest width, on its own.
                        const QString bar = QDir(QCoreApplication::applicationDirPath() + QStringLiteral("/../grabs"))
                                                .absoluteFilePath(name + QStringLiteral("-player-bar.png"));
                        ASSERT_TRUE(shown.copy(0, shown.height() - 88, shown.width(), 88).save(bar));
                        // The remove-tracks alert, opened with the Delete key, then closed.
                        ASSERT_TRUE(xdo({QStringLiteral("key"), QStringLiteral("Delete")}));
                        QThread::msleep(800);
                        const std::optional<QImage> alertShot = screenshot(QStringLiteral("e2e-scratch"));
                        ASSERT_TRUE(alertShot.has_value()) << "no screenshot";
                        const QString alert = QDir(QCoreApplication::applicationDirPath() + QStringLiteral("/../grabs"))
                                                  .absoluteFilePath(name + QStringLiteral("-remove-alert.png"));
                        ASSERT_TRUE(alertShot->save(alert));
                        ASSERT_TRUE(xdo({QStringLiteral("key"), QStringLiteral("Escape")}));
                        QThread::msleep(300);
                    }
                    // The sidebar check reads the heights of the opening size.
                    if (size == QSize(1440, 900)) {
                        EXPECT_TRUE(showsSidebar(*shot, frame.topLeft())) << showsSidebar(*shot, frame.topLeft()).message();
                    }
                }
                ASSERT_TRUE(program.stop()) << "the program did not end";
            }
    EXPECT_EQ(saved, 24);
}

TEST_F(ImportEndToEnd, TheTwoImportedTracksShowAsRows)
{
    QPoint origin;
    importTwoFilesThroughTheChooser(&origin);
    if (HasFatalFailure())
        return;
    std::optional<QImage> shot;
    pollUntil(
        [&] {
            shot = screenshot(QStringLiteral("end-to-end-rows"));
            return shot && visibleRowThumbnails(*shot, origin) == 2;
        },
        20000, 500);
    ASSERT_TRUE(shot.has_value()) << "no screenshot";
    EXPECT_EQ(visibleRowThumbnails(*shot, origin), 2);
}

} // namespace
