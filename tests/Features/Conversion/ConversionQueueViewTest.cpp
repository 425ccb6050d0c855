/*
 * Tests for the conversion queue screen, in two parts. Table checks cover the helpers that turn a
 * job's status into text, colour, symbol and action, decide the header buttons, and pick fallback
 * reveal folders. Fixture tests build a ConversionQueueView over a real queue whose jobs run a
 * scripted fake ffmpeg. Each fixture test calls makeQueue, then makeView, then enqueue, and waits
 * with waitUntil while pumping events so queue signals reach the view. Rows are compared by
 * pointer, which proves the view updates existing widgets where they stand instead of rebuilding
 * them.
 */
#include "UI/Appearance.h"
#include "Features/Conversion/ConversionQueueView.h"
#include "Platform/UserDefaults.h"
#include "UI/Controls.h"
#include "UI/FileManagerReveal.h"
#include "UI/Icons.h"
#include "UI/TextBlock.h"
#include "UI/Theme.h"
#include "WidgetProbe.h"

#include "support/app/QueueSupport.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QTest>

#include <tuple>

using namespace qv;
using namespace qvqueue;
using qv::test::grabWidget;

namespace {

// Builds a job for the table checks, with no queue involved: a fresh id, a fixed flac source and
// mp3 destination, and the given status and optional error text. Nothing is ever converted from
// it.
ConversionJob jobWith(Status status, std::optional<QString> error = std::nullopt)
{
    ConversionJob job;
    job.id = QUuid::createUuid();
    job.sourceURL = QUrl::fromLocalFile(QStringLiteral("/music/Song.flac"));
    job.destinationURL = QUrl::fromLocalFile(QStringLiteral("/out/Song.mp3"));
    job.settings.outputFormat = ConversionSettings::OutputFormat::mp3;
    job.status = status;
    job.errorDescription = std::move(error);
    return job;
}

// Table-driven: each of the six statuses must map to its English label, capsule colour, icon
// symbol, help text and row action, all read from jobStatusPresentation and jobStatusText.
TEST(ConversionQueuePresentation, EveryStatusHasItsTextColourButtonAndAction)
{
    using Token = Theme::ColorToken;
    struct Case {
        Status status;
        const char16_t *english;
        std::optional<Token> capsule; // none: the spinner
        const char *symbol;
        const char16_t *englishHelp;
        JobRowAction action;
    };
    const Case cases[] = {
        {Status::queued, u"Queued", Token::textSecondary, "stop.fill", u"Cancel job", JobRowAction::cancel},
        {Status::preparing, u"Preparing", Token::textSecondary, "stop.fill", u"Cancel job", JobRowAction::cancel},
        {Status::converting, u"Converting", std::nullopt, "stop.fill", u"Cancel job", JobRowAction::cancel},
        {Status::completed, u"Done", Token::accentBright, "folder", u"Reveal in File Manager", JobRowAction::reveal},
        {Status::failed, u"Failed", Token::destructive, "xmark", u"Remove job", JobRowAction::remove},
        {Status::cancelled, u"Cancelled", Token::textPrimary, "xmark", u"Remove job", JobRowAction::remove},
    };
    // A local Localization backed by a settings file in a temporary directory, so its language
    // switches stay separate from Localization::shared(), which the fixture tests use.
    QTemporaryDir dir;
    Localization loc(std::make_shared<UserDefaults>(dir.filePath(QStringLiteral("d.conf"))));
    loc.setLang(AppLanguage::en);
    for (const Case &c : cases) {
        // Tags any failure with the status's raw value, so the failing table row is named.
        SCOPED_TRACE(rawValue(c.status).toStdString());
        const JobStatusPresentation look = jobStatusPresentation(c.status);
        EXPECT_EQ(jobStatusText(c.status, loc), QString::fromUtf16(c.english));
        // helpKey is only a key; looking it up through loc checks both the key chosen and its
        // English wording.
        EXPECT_EQ(loc[look.helpKey], QString::fromUtf16(c.englishHelp));
        EXPECT_EQ(look.capsuleColor, c.capsule);
        EXPECT_EQ(look.symbol, QString::fromLatin1(c.symbol));
        EXPECT_EQ(look.action, c.action);
        // Every symbol exists in the icon font.
        EXPECT_TRUE(Icons::codePoint(look.symbol).has_value());
    }
    // Russian shows the keys themselves.
    loc.setLang(AppLanguage::ru);
    EXPECT_EQ(jobStatusText(Status::completed, loc), QStringLiteral("Готово"));
    EXPECT_EQ(jobStatusText(Status::converting, loc), QStringLiteral("Конвертирование"));
    // The detail line's format label: looked up, then the format's name in capitals.
    ConversionJob flac = jobWith(Status::queued);
    flac.settings.outputFormat = ConversionSettings::OutputFormat::flac;
    EXPECT_EQ(jobFormatText(flac, loc), QStringLiteral("В формат: FLAC"));
    // In Spanish only the label before the colon changes; the format name stays in capitals.
    loc.setLang(AppLanguage::es);
    EXPECT_EQ(jobFormatText(flac, loc), QStringLiteral("A: FLAC"));
}

// Each case lists job statuses and the expected header state. By the table, cancel all needs a
// queued, preparing or converting job, clear completed shows whenever any job exists, and it is
// enabled only when one has completed. For example, failed plus cancelled gives {false, true,
// false}, and no jobs gives all false.
TEST(ConversionQueueHeader, ButtonsFollowTheJobs)
{
    struct Case {
        const char *name;
        QList<Status> statuses;
        QueueHeaderState expected; // cancel all, clear completed, clear enabled
    };
    const Case cases[] = {
        {"no jobs", {}, {false, false, false}},
        {"only completed", {Status::completed, Status::completed}, {false, true, true}},
        {"only failed and cancelled", {Status::failed, Status::cancelled}, {false, true, false}},
        {"one queued among completed", {Status::completed, Status::queued, Status::completed}, {true, true, true}},
        {"preparing alone", {Status::preparing}, {true, true, false}},
        {"converting beside a failure", {Status::failed, Status::converting}, {true, true, false}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QList<ConversionJob> jobs;
        for (Status s : c.statuses)
            jobs << jobWith(s);
        EXPECT_EQ(queueHeaderState(jobs), c.expected);
    }
}

// The screen over a real queue that runs the fake ffmpeg program.
class ConversionQueueViewTest : public QueueTest {
protected:
    // Dark mode fixes the colours the pixel checks compare against. Animations are off so button
    // changes show at once. Russian is the default language, so most expected strings below are
    // Russian.
    void SetUp() override
    {
        QueueTest::SetUp();
        Appearance::shared().setMode(AppearanceMode::dark);
        StyledButton::setAnimationsEnabled(false);
        Localization::shared().setLang(AppLanguage::ru);
    }

    // The view was built over *queue, so it is dropped first, while that queue still exists,
    // before the base teardown runs.
    void TearDown() override
    {
        view.reset();
        QueueTest::TearDown();
    }

    // The reveal function is replaced by a recorder into revealed, so no file manager opens. The
    // view gets a fixed size for screenshots and is shown with events processed, so isVisible and
    // layout reflect a real window.
    void makeView()
    {
        view = std::make_unique<ConversionQueueView>(*queue);
        view->setRevealFunction([this](const QList<QUrl> &urls) { revealed << urls; });
        view->resize(760, 520);
        view->show();
        QApplication::processEvents();
    }

    // Each name becomes a track under src/, and all are queued together for mp3 output into out.
    // Processing events afterwards lets the view add its rows.
    void enqueue(const QStringList &names)
    {
        QList<AudioFile> files;
        for (const QString &n : names)
            files << track(QStringLiteral("src/") + n);
        queue->enqueue(files, mp3(false), QUrl::fromLocalFile(path(QStringLiteral("out"))));
        QApplication::processEvents();
    }

    // value(i) gives nullptr for an index past the end instead of failing.
    ConversionJobRow *row(int i) const { return view->rows().value(i); }

    // ASSERT_NE in a void helper returns only from the helper; the calling test goes on.
    static void click(QAbstractButton *button)
    {
        ASSERT_NE(button, nullptr);
        QTest::mouseClick(button, Qt::LeftButton);
        QApplication::processEvents();
    }

    std::unique_ptr<ConversionQueueView> view;
    // One entry per reveal call, holding the URLs passed, in call order.
    QList<QList<QUrl>> revealed;
};

TEST_F(ConversionQueueViewTest, EmptyStateThenRowsThatFollowTheirJobsInPlace)
{
    // The fake copies a converted file as its output and blocks until released, so the first job
    // can be held in converting.
    makeQueue(B().copyOutput(converted()).block(), 1);
    makeView();
    EXPECT_TRUE(view->isShowingEmptyState());
    EXPECT_FALSE(view->cancelAllButton()->isVisible());
    EXPECT_FALSE(view->clearCompletedButton()->isVisible());
    const QImage empty = grabWidget(*view, QStringLiteral("conversion-queue-empty"));
    // A pixel near the bottom-left corner must be the plain base background, with nothing painted
    // there in the empty state.
    EXPECT_TRUE(qv::test::colorNear(empty.pixelColor(10, empty.height() - 10), Theme::Colors::bgBase()));

    enqueue({QStringLiteral("a.flac"), QStringLiteral("b.flac")});
    ASSERT_FALSE(view->isShowingEmptyState());
    ASSERT_EQ(view->rows().size(), 2);
    EXPECT_EQ(row(0)->fileName(), QStringLiteral("a.flac"));
    EXPECT_EQ(row(1)->fileName(), QStringLiteral("b.flac"));
    EXPECT_EQ(row(0)->detailTexts(), QStringList{QStringLiteral("В формат: MP3")});
    // Running and waiting: cancel all shows; nothing completed, so clear completed is disabled.
    EXPECT_TRUE(view->cancelAllButton()->isVisible());
    EXPECT_TRUE(view->clearCompletedButton()->isVisible());
    EXPECT_FALSE(view->clearCompletedButton()->isEnabled());
    // The disabled clear completed button is drawn at half opacity.
    EXPECT_DOUBLE_EQ(view->clearCompletedOpacity(), 0.5);

    // Pointers and the id are kept so later checks can prove the same widgets survive status
    // changes.
    ConversionJobRow *first = row(0);
    ConversionJobRow *second = row(1);
    const QUuid firstId = first->job().id;
    // Events are processed inside the wait so the queue's updates reach the row being polled.
    ASSERT_TRUE(qvtest::waitUntil([&] {
        QApplication::processEvents();
        return first->job().status == Status::converting;
    }));
    EXPECT_TRUE(first->isShowingSpinner());
    EXPECT_TRUE(first->findChild<QWidget *>(QStringLiteral("conversionJobSpinner"))->isVisible());
    // Only the running row shows its spinner; the waiting row shows its status text instead.
    EXPECT_FALSE(second->findChild<QWidget *>(QStringLiteral("conversionJobSpinner"))->isVisible());
    EXPECT_EQ(second->statusText(), QStringLiteral("В очереди"));

    // Releasing the blocked fake lets the runs finish; the wait ends when no job is active.
    fake->release();
    ASSERT_TRUE(qvtest::waitUntil([&] {
        QApplication::processEvents();
        return !queue->hasActiveJobs();
    }));
    // The same row widgets, updated where they stand.
    EXPECT_EQ(row(0), first);
    EXPECT_EQ(row(1), second);
    EXPECT_EQ(view->rowFor(firstId), first);
    EXPECT_FALSE(first->isShowingSpinner());
    EXPECT_EQ(first->statusText(), QStringLiteral("Готово"));
    // Only completed jobs: no cancel all, clear completed pressable at full opacity.
    EXPECT_FALSE(view->cancelAllButton()->isVisible());
    EXPECT_TRUE(view->clearCompletedButton()->isEnabled());
    EXPECT_DOUBLE_EQ(view->clearCompletedOpacity(), 1.0);

    // One queued job among completed ones shows both buttons.
    fake->release();
    // The fake was released just before, so this third job is not held. Until it ends, it is the
    // queued job among completed ones.
    enqueue({QStringLiteral("c.flac")});
    EXPECT_TRUE(view->cancelAllButton()->isVisible());
    EXPECT_TRUE(view->clearCompletedButton()->isVisible());
    EXPECT_TRUE(view->clearCompletedButton()->isEnabled());
    ASSERT_TRUE(qvtest::waitUntil([&] {
        QApplication::processEvents();
        return !queue->hasActiveJobs();
    }));

    // Clearing them all brings the empty state back.
    click(view->clearCompletedButton());
    // All three jobs had completed, so clearing completed empties the queue.
    EXPECT_TRUE(queue->jobs().isEmpty());
    EXPECT_TRUE(view->isShowingEmptyState());
    EXPECT_FALSE(view->clearCompletedButton()->isVisible());
}

TEST_F(ConversionQueueViewTest, RowButtonCancelsRevealsOrRemovesByStatus)
{
    makeQueue(B().copyOutput(converted()).block(), 1);
    makeView();
    enqueue({QStringLiteral("a.flac"), QStringLiteral("b.flac")});
    ConversionJobRow *first = row(0);
    ConversionJobRow *second = row(1);
    // Its child runs (the converting status comes a little before the child starts).
    ASSERT_TRUE(qvtest::waitUntil([&] {
        QApplication::processEvents();
        // Both conditions are required, so the cancel below reaches a child that is already
        // running rather than one still starting.
        return first->job().status == Status::converting && fake->startedCount() == 1;
    }));
    EXPECT_EQ(first->actionButton()->toolTip(), QStringLiteral("Отменить задание"));

    // A running job: its button cancels it, and the row turns cancelled in place.
    click(first->actionButton());
    ASSERT_TRUE(qvtest::waitUntil([&] {
        QApplication::processEvents();
        return queue->jobs().at(0).status == Status::cancelled;
    }));
    EXPECT_EQ(row(0), first);
    EXPECT_EQ(first->statusText(), QStringLiteral("Отменено"));
    EXPECT_EQ(first->actionButton()->toolTip(), QStringLiteral("Удалить задание"));

    // The next job runs to its end; its button then reveals the converted file, and only that.
    ASSERT_TRUE(qvtest::waitUntil([&] { return fake->startedCount() == 2; }));
    // Only the second job is still blocked at this point; releasing it lets it complete.
    fake->release();
    ASSERT_TRUE(qvtest::waitUntil([&] {
        QApplication::processEvents();
        return queue->jobs().at(1).status == Status::completed;
    }));
    EXPECT_EQ(second->actionButton()->toolTip(), QStringLiteral("Показать в файловом менеджере"));
    click(second->actionButton());
    // The reveal is only recorded: exactly one call, holding just the second job's destination,
    // and the queue keeps both jobs.
    ASSERT_EQ(revealed.size(), 1);
    EXPECT_EQ(revealed.at(0), QList<QUrl>{queue->jobs().at(1).destinationURL});
    EXPECT_EQ(queue->jobs().size(), 2);

    // The cancelled job's button removes it; the other row stays as it was.
    const QUuid firstId = first->job().id;
    click(first->actionButton());
    ASSERT_EQ(queue->jobs().size(), 1);
    EXPECT_EQ(queue->jobs().at(0).id, second->job().id);
    // The queue drops the job at once; the view removes the row only after events are processed.
    QApplication::processEvents();
    EXPECT_EQ(view->rowFor(firstId), nullptr);
    EXPECT_EQ(view->rows(), QList<ConversionJobRow *>{second});
}

TEST_F(ConversionQueueViewTest, ClearCompletedKeepsFailedAndCancelledInOrder)
{
    // Files whose name holds "fail" fail with an error text; the others convert.
    makeQueue(B().copyOutput(converted()).script(
                  "case \"$*\" in *fail*) printf 'Invalid data found' >&2; exit 1;; esac"),
              1);
    makeView();
    enqueue({QStringLiteral("ok1.flac"), QStringLiteral("fail1.flac"), QStringLiteral("stop1.flac"),
             QStringLiteral("ok2.flac"), QStringLiteral("fail2.flac")});
    // The third job is cancelled through the queue itself, not through its row's button.
    queue->cancel(queue->jobs().at(2));
    ASSERT_TRUE(qvtest::waitUntil([&] {
        QApplication::processEvents();
        return !queue->hasActiveJobs();
    }));
    // Statuses follow enqueue order: the two fail files failed, stop1 was cancelled, and the rest
    // completed.
    ASSERT_EQ(statuses(*queue), (QList<Status>{Status::completed, Status::failed, Status::cancelled,
                                               Status::completed, Status::failed}));
    // Row pointers taken before clearing, so the survivors can be matched by identity afterwards.
    const QList<ConversionJobRow *> before = view->rows();
    ASSERT_EQ(before.size(), 5);
    // A failure shows the format label and then the bullet with the line that names the cause;
    // the whole error is the row's tooltip.
    ASSERT_EQ(before[1]->detailTexts().size(), 2);
    EXPECT_EQ(before[1]->detailTexts().at(0), QStringLiteral("В формат: MP3"));
    // The second line is a bullet, U+2022, followed by ffmpeg's stderr text.
    EXPECT_EQ(before[1]->detailTexts().at(1), QStringLiteral("\u2022 Invalid data found"));
    // In the window's language; ffmpeg's own line as it wrote it.
    EXPECT_EQ(before[1]->toolTip(), QStringLiteral("Сбой выполнения FFmpeg, код 1:\nInvalid data found"));
    // A completed row has no tooltip.
    EXPECT_EQ(before[0]->toolTip(), QString());
    // The cancelled row shows only the format label, with no error line.
    EXPECT_EQ(before[2]->detailTexts().size(), 1);
    grabWidget(*view, QStringLiteral("conversion-queue-mixed"));

    click(view->clearCompletedButton());
    EXPECT_EQ(statuses(*queue), (QList<Status>{Status::failed, Status::cancelled, Status::failed}));
    QApplication::processEvents();
    // The remaining rows are the same widgets, in their order.
    EXPECT_EQ(view->rows(), (QList<ConversionJobRow *>{before[1], before[2], before[4]}));
    // Every remaining row is failed or cancelled, and both of those use the xmark symbol.
    for (ConversionJobRow *r : view->rows())
        EXPECT_EQ(jobStatusPresentation(r->job().status).symbol, QStringLiteral("xmark"));
    // Only failed and cancelled jobs: clear completed stays, disabled at half opacity.
    EXPECT_FALSE(view->cancelAllButton()->isVisible());
    EXPECT_TRUE(view->clearCompletedButton()->isVisible());
    EXPECT_FALSE(view->clearCompletedButton()->isEnabled());
    EXPECT_DOUBLE_EQ(view->clearCompletedOpacity(), 0.5);
}

TEST_F(ConversionQueueViewTest, LongFileNameStaysOnOneLineEndingInAnEllipsis)
{
    makeQueue(B().copyOutput(converted()).block(), 1);
    makeView();
    // 22 characters repeated eight times plus ".flac" gives 181 characters, far wider than a row.
    const QString longName = QStringLiteral("A very long file name ").repeated(8) + QStringLiteral(".flac");
    enqueue({QStringLiteral("short.flac"), longName});
    ASSERT_EQ(view->rows().size(), 2);
    ConversionJobRow *shortRow = row(0);
    ConversionJobRow *longRow = row(1);
    EXPECT_EQ(longRow->fileName(), longName);
    EXPECT_EQ(shortRow->shownFileName(), QStringLiteral("short.flac"));
    const QString shown = longRow->shownFileName();
    // The shown name is a prefix of the full name followed by an ellipsis, U+2026; chopped(1)
    // drops that ellipsis before the prefix check.
    EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
    EXPECT_LT(shown.size(), longName.size());
    EXPECT_TRUE(longName.startsWith(shown.chopped(1)));
    // One line: the row is as tall as a short one, and no wider than the screen.
    EXPECT_EQ(longRow->height(), shortRow->height());
    EXPECT_LE(longRow->width(), view->width());

    // The second job waits behind the first; its button cancels it at once, in place.
    ASSERT_EQ(longRow->job().status, Status::queued);
    click(longRow->actionButton());
    // Checked without waiting: cancelling a queued job takes effect at once.
    EXPECT_EQ(queue->jobs().at(1).status, Status::cancelled);
    EXPECT_EQ(row(1), longRow);
    EXPECT_EQ(longRow->statusText(), QStringLiteral("Отменено"));
    // Lets the first job's blocked run finish.
    fake->release();
}

TEST_F(ConversionQueueViewTest, HoverLightsTheRowAndItsButtonSquare)
{
    makeQueue(B().copyOutput(converted()).block(), 1);
    makeView();
    enqueue({QStringLiteral("a.flac")});
    ConversionJobRow *r = row(0);
    ASSERT_NE(r, nullptr);
    // A point 5 px inside the row's corner, in the view's coordinates, since the grab is of the
    // whole view.
    const QPoint rowPoint = r->mapTo(view.get(), QPoint(5, 5));
    const QRect b = r->actionButton()->geometry();
    // A point 3 px inside the action button's left edge at its vertical centre, so it falls in the
    // button's square.
    const QPoint squarePoint = r->mapTo(view.get(), QPoint(b.left() + 3, b.center().y()));
    const QColor base = Theme::Colors::bgBase();
    const QImage idle = grabWidget(*view, QStringLiteral("conversion-row-idle"));
    EXPECT_TRUE(qv::test::colorNear(idle.pixelColor(rowPoint), base));
    EXPECT_TRUE(qv::test::colorNear(idle.pixelColor(squarePoint), base));
    // A synthetic enter event makes the hover independent of where the real cursor is.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(r, &enter);
    EXPECT_TRUE(r->isHovered());
    const QImage hovered = grabWidget(*view, QStringLiteral("conversion-row-hovered"));
    // The lit row is bgHover at 50% opacity over the base. The button square adds a full bgHover
    // layer over that lit row colour.
    const QColor lit = qv::test::over(Theme::withOpacity(Theme::Colors::bgHover(), 0.5), base);
    EXPECT_TRUE(qv::test::colorNear(hovered.pixelColor(rowPoint), lit));
    EXPECT_TRUE(qv::test::colorNear(hovered.pixelColor(squarePoint), qv::test::over(Theme::Colors::bgHover(), lit)));
    // Leaving must return the row to the plain base colour.
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(r, &leave);
    EXPECT_FALSE(r->isHovered());
    const QImage left = grabWidget(*view, QStringLiteral("conversion-row-left"));
    EXPECT_TRUE(qv::test::colorNear(left.pixelColor(rowPoint), base));
    fake->release();
}

TEST_F(ConversionQueueViewTest, EveryTextFollowsTheLanguage)
{
    makeQueue(B().copyOutput(converted()).block(), 1);
    makeView();
    // findChildren also returns hidden widgets, so the empty state's texts are still checked below
    // while rows cover them.
    auto shownTexts = [&] {
        QStringList out;
        for (TextBlock *t : view->findChildren<TextBlock *>())
            out << t->text();
        return out;
    };
    EXPECT_TRUE(shownTexts().contains(QStringLiteral("Очередь пуста")));
    enqueue({QStringLiteral("a.flac"), QStringLiteral("b.flac")});
    ConversionJobRow *waiting = row(1);
    ASSERT_EQ(waiting->job().status, Status::queued);

    // Switching the shared language and processing events must retranslate what is already shown,
    // including the existing row.
    Localization::shared().setLang(AppLanguage::en);
    QApplication::processEvents();
    const QStringList texts = shownTexts();
    for (const char *text : {"Conversion Queue", "Lossless-to-MP3 and other conversion jobs.", "Queue is empty",
                             "Select tracks in the library and press Convert."})
        EXPECT_TRUE(texts.contains(QString::fromUtf8(text))) << text;
    EXPECT_EQ(view->cancelAllButton()->text(), QStringLiteral("Cancel All"));
    EXPECT_EQ(view->clearCompletedButton()->text(), QStringLiteral("Clear Completed"));
    EXPECT_EQ(waiting->statusText(), QStringLiteral("Queued"));
    EXPECT_EQ(waiting->actionButton()->toolTip(), QStringLiteral("Cancel job"));
    EXPECT_EQ(waiting->detailTexts(), QStringList{QStringLiteral("To: MP3")});

    // Switching back must restore the Russian texts on the same widgets.
    Localization::shared().setLang(AppLanguage::ru);
    QApplication::processEvents();
    EXPECT_EQ(view->cancelAllButton()->text(), QStringLiteral("Отменить всё"));
    EXPECT_EQ(waiting->actionButton()->toolTip(), QStringLiteral("Отменить задание"));
    fake->release();
}

TEST_F(ConversionQueueViewTest, AFailedRowSaysTheSystemsReasonInTheInterfaceLanguage)
{
    // The queue only serves the row's constructor here; no job is enqueued.
    makeQueue(B().block(), 1);
    // ffmpeg writes the C library's untranslated text, whatever this process's locale.
    const ConversionJob failed =
        jobWith(Status::failed, QStringLiteral("/music/Song.flac: No such file or directory"));
    // The row is built on its own, without a parent or a view.
    ConversionJobRow row(failed, *queue, Localization::shared(), nullptr);
    const struct {
        AppLanguage lang;
        const char16_t *reason;
    } cases[] = {{AppLanguage::ru, u"Нет такого файла или папки"}, {AppLanguage::es, u"No existe el archivo o la carpeta"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(rawValue(c.lang).toStdString());
        Localization::shared().setLang(c.lang);
        // The same job is set again after each language switch, so its detail lines are rebuilt in
        // the new language.
        row.setJob(failed);
        const QStringList details = row.detailTexts();
        ASSERT_EQ(details.size(), 2);
        // The path prefix is kept as written; only the system's reason after it is replaced by the
        // interface-language text.
        EXPECT_EQ(details[1], u"\u2022 /music/Song.flac: "_qs + QString::fromUtf16(c.reason));
        // The tooltip must not keep the English reason either.
        EXPECT_FALSE(row.toolTip().contains(QStringLiteral("No such file"))) << row.toolTip().toStdString();
    }
    Localization::shared().setLang(AppLanguage::ru);
    fake->release();
}

// The engine's own sentences reach the row as data through the queue: the heading of a failed
// run and the missing program are said in the interface language, ffmpeg's lines as it wrote
// them (a system error in them translated).
TEST_F(ConversionQueueViewTest, AFailedRowSaysTheEnginesSentenceInTheInterfaceLanguage)
{
    const struct {
        const char *name;
        bool programThere;
        const char16_t *ruTip, *esTip;   // how the tooltip begins
        const char16_t *ruLine, *esLine; // the row's line
    } cases[] = {
        {"ffmpeg fails", true, u"Сбой выполнения FFmpeg, код 1:\n", u"La ejecución de FFmpeg falló con el código 1:\n",
         u"\u2022 in.flac: Нет такого файла или папки", u"\u2022 in.flac: No existe el archivo o la carpeta"},
        {"no ffmpeg", false, u"Не найдена программа командной строки «ffmpeg».",
         u"Falta la herramienta de línea de órdenes «ffmpeg».",
         u"\u2022 Не найдена программа командной строки «ffmpeg». Quorvel нужен FFmpeg для конвертации и изменения "
         u"метаданных. Установите его (например, «sudo apt install ffmpeg») или поместите рядом с приложением.",
         u"\u2022 Falta la herramienta de línea de órdenes «ffmpeg». Quorvel necesita FFmpeg para la conversión y la "
         u"edición de metadatos. Instálela (p. ej., «sudo apt install ffmpeg») o colóquela junto a la aplicación."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // With the program present, the fake writes an error line to stderr and exits 1. Otherwise
        // the queue is pointed at an ffmpeg path under nowhere/, where no program exists.
        if (c.programThere)
            makeQueue(B().err(QStringLiteral("[error] in.flac: No such file or directory\n")).exit(1), 1);
        else
            makeQueueWith({{path(QStringLiteral("nowhere/ffmpeg")), true}}, 1);
        makeView();
        enqueue({QStringLiteral("a.flac")});
        // The single job must end failed before the texts are read.
        ASSERT_TRUE(waitAll(Status::failed));
        QApplication::processEvents();
        ASSERT_EQ(view->rows().size(), 1);
        // For each language, the expected start of the tooltip and the row's second detail line.
        for (const auto &[lang, tip, line] : {std::tuple{AppLanguage::ru, c.ruTip, c.ruLine},
                                              std::tuple{AppLanguage::es, c.esTip, c.esLine}}) {
            SCOPED_TRACE(rawValue(lang).toStdString());
            Localization::shared().setLang(lang);
            QApplication::processEvents();
            EXPECT_TRUE(row(0)->toolTip().startsWith(QString::fromUtf16(tip))) << row(0)->toolTip().toStdString();
            EXPECT_EQ(row(0)->detailTexts().value(1), QString::fromUtf16(line));
        }
        // Language, view, queue and fake are reset so the next case starts from fresh ones.
        Localization::shared().setLang(AppLanguage::ru);
        view.reset();
        queue.reset();
        fake.reset();
    }
}

TEST_F(ConversionQueueViewTest, TheTitleIsWholeAtEveryWindowWidth)
{
    makeQueue(B().block(), 1);
    makeView();
    enqueue({QStringLiteral("a.flac"), QStringLiteral("b.flac")});
    // Every language is tried at three window widths, since the title and button labels differ in
    // length.
    for (AppLanguage lang : allAppLanguages())
        for (int window : {980, 1100, 1440}) {
            SCOPED_TRACE(testing::Message() << rawValue(lang).toStdString() << ", " << window << " px");
            Localization::shared().setLang(lang);
            // The screen gets the window's width less the sidebar, the inspector and two dividers.
            view->resize(window - int(Theme::Layout::sidebarWidth) - int(Theme::Layout::inspectorWidth) - 2, 520);
            QApplication::processEvents();
            // shownText equal to text means the title was not elided.
            EXPECT_EQ(view->titleBlock()->shownText(), view->titleBlock()->text()) << "never cut";
            EXPECT_TRUE(view->cancelAllButton()->isVisible());
            // At narrow widths cancel all may shrink to its icon; its label then moves to the
            // tooltip.
            if (view->cancelAllButton()->iconOnly()) {
                EXPECT_EQ(view->cancelAllButton()->toolTip(), view->cancelAllButton()->text());
            }
            if (window == 1440) {
                EXPECT_FALSE(view->cancelAllButton()->iconOnly()) << "room for every title";
            }
            // One screenshot per language and width, named after both.
            grabWidget(*view, QStringLiteral("conversion-header-%1-%2").arg(rawValue(lang)).arg(window));
        }
    Localization::shared().setLang(AppLanguage::ru);
    fake->release();
}

// revealFallbackFolders keeps the parent folder of each local file once, in first-seen order, and
// drops non-local URLs. Here a.mp3 and b.mp3 give /out once, "c d.mp3" gives /other, and the https
// URL is dropped.
TEST(RevealFallback, OpensEachParentFolderOnce)
{
    const QList<QUrl> urls{QUrl::fromLocalFile(QStringLiteral("/out/a.mp3")), QUrl::fromLocalFile(QStringLiteral("/out/b.mp3")),
                           QUrl::fromLocalFile(QStringLiteral("/other/c d.mp3")), QUrl(QStringLiteral("https://x/y"))};
    EXPECT_EQ(revealFallbackFolders(urls),
              (QList<QUrl>{QUrl::fromLocalFile(QStringLiteral("/out")), QUrl::fromLocalFile(QStringLiteral("/other"))}));
}

} // namespace
