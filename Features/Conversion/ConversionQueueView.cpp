/*
 * Renders the conversion queue from the view model's job list. The free functions map a job status
 * to its row look, capsule text, format label and header-button state. ConversionJobRow paints one
 * job and routes its button to cancel, remove or reveal based on the status at click time.
 * ConversionQueueView re-reads the whole list on each jobsChanged and reconciles rows kept by job
 * id, rebuilding the layout only when the order changes. All rows share one reveal function object
 * through a shared pointer, and language changes re-run the text setters.
 */
#include "Features/Conversion/ConversionQueueView.h"

#include "UI/ServiceTexts.h"

#include "Features/Conversion/ViewModel/ConversionQueueViewModel.h"
#include "UI/Appearance.h"
#include "Platform/FileUrl.h"
#include "UI/ChangeEvents.h"
#include "UI/Controls.h"
#include "UI/Icons.h"
#include "UI/Divider.h"
#include "UI/EmptyStateStack.h"
#include "UI/FilledArea.h"
#include "UI/Pill.h"
#include "UI/ScreenHeader.h"
#include "UI/Spinner.h"
#include "UI/SymbolBadge.h"

#include <QFontMetricsF>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QSet>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace qv {

namespace {

using Status = ConversionJob::Status;

constexpr qreal kCapsuleTextSize = 11;
// Gap between the trailing button, the capsule or spinner, and the info column; infoRect,
// placeChildren, paintEvent and minimumSizeHint must subtract it the same way.
constexpr int kRowSpacing = 12;
constexpr int kSpinnerSide = 16;

QFont capsuleFont()
{
    return Theme::font(kCapsuleTextSize, QFont::DemiBold);
}

} // namespace

// The strings are keys that callers look up through Localization. Converting is the only status
// without a capsule colour, and that absence is what makes a row show its spinner instead of a
// capsule.
JobStatusPresentation jobStatusPresentation(ConversionJob::Status status)
{
    const QString stop = QStringLiteral("stop.fill");
    const QString cancelHelp = QStringLiteral("Отменить задание");
    const QString removeHelp = QStringLiteral("Удалить задание");
    switch (status) {
    case Status::queued:
        return {QStringLiteral("В очереди"), Theme::ColorToken::textSecondary, stop, cancelHelp, JobRowAction::cancel};
    case Status::preparing:
        return {QStringLiteral("Подготовка"), Theme::ColorToken::textSecondary, stop, cancelHelp, JobRowAction::cancel};
    case Status::converting:
        return {QStringLiteral("Конвертирование"), std::nullopt, stop, cancelHelp, JobRowAction::cancel};
    case Status::completed:
        return {QStringLiteral("Готово"), Theme::ColorToken::accentBright, QStringLiteral("folder"),
                QStringLiteral("Показать в файловом менеджере"), JobRowAction::reveal};
    case Status::failed:
        return {QStringLiteral("Ошибка"), Theme::ColorToken::destructive, QStringLiteral("xmark"), removeHelp,
                JobRowAction::remove};
    case Status::cancelled:
        return {QStringLiteral("Отменено"), Theme::ColorToken::textPrimary, QStringLiteral("xmark"), removeHelp,
                JobRowAction::remove};
    }
    // Reached only for a value outside the enum. The empty result has no colour and the default
    // cancel action, so such a row would show the spinner.
    return {};
}

QString jobStatusText(ConversionJob::Status status, const Localization &loc)
{
    return loc[jobStatusPresentation(status).textKey];
}

QString jobFormatText(const ConversionJob &job, const Localization &loc)
{
    // The format's raw value is upper-cased, so a raw value "mp3" reads as the looked-up label, a
    // space and "MP3".
    return loc[QStringLiteral("В формат:")] + QLatin1Char(' ') + rawValue(job.settings.outputFormat).toUpper();
}

QueueHeaderState queueHeaderState(const QList<ConversionJob> &jobs)
{
    QueueHeaderState state;
    // For [completed, failed], cancel-all is hidden while clear-completed is shown and enabled.
    // For [failed] alone, clear-completed shows but stays disabled.
    state.showsClearCompleted = !jobs.isEmpty();
    for (const ConversionJob &job : jobs) {
        if (job.status == Status::queued || job.status == Status::preparing || job.status == Status::converting)
            state.showsCancelAll = true;
        if (job.status == Status::completed)
            state.clearCompletedEnabled = true;
    }
    return state;
}

// ---- ConversionJobRow ----

namespace {

// What the row's one line shows of a job's error: an error that opens with a heading line
// ("FFmpeg execution failed with code 1:") shows the first line under it, the first that names
// the cause; any other its first line. The tooltip has the whole text.
QString errorHeadline(const QString &error)
{
    // Empty lines are dropped before counting, so a blank line under the heading does not become
    // the headline: "…code 1:\n\nNo such file" gives "No such file".
    const QStringList lines = error.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    if (lines.size() > 1 && lines.first().trimmed().endsWith(QLatin1Char(':')))
        return lines.at(1).simplified();
    return lines.isEmpty() ? QString() : lines.first().simplified();
}

// A job's error in the interface language: from its data when the service gave it so.
QString jobErrorText(const ConversionJob &job, const Localization &loc)
{
    // errorMessage wins over errorDescription; with neither, the text is empty.
    if (job.errorMessage)
        return localizedServiceMessage(loc, *job.errorMessage);
    return job.errorDescription ? localizedServiceText(loc, *job.errorDescription) : QString();
}

} // namespace

ConversionJobRow::ConversionJobRow(ConversionJob job, ConversionQueueViewModel &queue, Localization &loc,
                                   std::shared_ptr<RevealInFileManager> reveal, QWidget *parent)
    : HoverRow(480, 20, parent), m_job(std::move(job)), m_queue(queue), m_loc(loc), m_reveal(std::move(reveal))
{
    setObjectName(QStringLiteral("conversionJobRow"));
    // The status's symbol on a bgHover square.
    const QStringList symbols{QStringLiteral("stop.fill"), QStringLiteral("folder"), QStringLiteral("xmark")};
    m_button = new HoverRowButton(this, symbols, {Theme::ColorToken::bgHover, 1.0, Theme::ColorToken::textSecondary});
    m_button->setObjectName(QStringLiteral("conversionJobButton"));
    setTrailingButton(m_button);
    m_spinner = new Spinner(Spinner::Look::arcOnRing, this);
    m_spinner->setObjectName(QStringLiteral("conversionJobSpinner"));
    connect(m_button, &QAbstractButton::clicked, this, &ConversionJobRow::act);
    // applyStatus runs now and again on each language change, so the button's help text and the
    // row's tooltip follow the interface language.
    onLanguageChange(this, [this] { applyStatus(); });
    applyStatus();
}

void ConversionJobRow::setJob(const ConversionJob &job)
{
    m_job = job;
    applyStatus();
}

void ConversionJobRow::applyStatus()
{
    const JobStatusPresentation look = jobStatusPresentation(m_job.status);
    m_button->setSymbol(look.symbol);
    m_button->setToolTip(m_loc[look.helpKey]);
    // The tooltip depends on errorDescription being set, while the text itself prefers
    // errorMessage when present.
    setToolTip(m_job.errorDescription ? jobErrorText(m_job, m_loc) : QString());
    // Same test as isShowingSpinner(): no capsule colour means the spinner.
    m_spinner->setVisible(!look.capsuleColor.has_value());
    placeChildren();
    update();
}

void ConversionJobRow::act()
{
    // The job is copied first: a removal takes this row out of the list while the click is
    // still being handled.
    const ConversionJob job = m_job;
    // The action comes from the status at click time, so one button cancels, removes or reveals as
    // the job moves on.
    switch (jobStatusPresentation(job.status).action) {
    case JobRowAction::cancel:
        m_queue.cancel(job);
        break;
    case JobRowAction::remove:
        m_queue.remove(job);
        break;
    case JobRowAction::reveal:
        // Skipped when the shared pointer is null or holds an empty function.
        if (m_reveal && *m_reveal)
            (*m_reveal)({job.destinationURL});
        break;
    }
}

bool ConversionJobRow::isShowingSpinner() const
{
    return !jobStatusPresentation(m_job.status).capsuleColor.has_value();
}

QString ConversionJobRow::fileName() const
{
    return lastPathComponent(m_job.sourceURL);
}

QStringList ConversionJobRow::detailTexts() const
{
    QStringList texts{jobFormatText(m_job, m_loc)};
    // The bullet line is added under the same condition paintEvent uses to draw it.
    if (m_job.errorDescription)
        texts << QStringLiteral("\u2022 ") + errorHeadline(jobErrorText(m_job, m_loc));
    return texts;
}

QSizeF ConversionJobRow::capsuleSize() const
{
    if (isShowingSpinner())
        return QSizeF(kSpinnerSide, kSpinnerSide);
    const QFontMetricsF m(capsuleFont());
    // Text size plus 18 and 6 of padding: 60×14 text gives a 78×20 capsule.
    return QSizeF(m.horizontalAdvance(statusText()) + 18, m.height() + 6);
}

QSize ConversionJobRow::minimumSizeHint() const
{
    // The capsule width changes with status and language. With a 28-wide button and a 78-wide
    // capsule the minimum is 40 + 28 + 12 + 78 + 12 + 40 = 210.
    const int trailing = m_button->sizeHint().width() + kRowSpacing + int(std::ceil(capsuleSize().width())) + kRowSpacing;
    return QSize(40 + trailing + 40, sizeHint().height());
}

QRectF ConversionJobRow::infoRect() const
{
    const qreal left = 20;
    // Clamped at left, so on a narrow row the info rect's width stays at 0 rather than going
    // negative.
    const qreal right = std::max<qreal>(left, m_button->geometry().left() - kRowSpacing - capsuleSize().width() - kRowSpacing);
    const qreal top = (height() - infoHeight()) / 2;
    return QRectF(left, top, right - left, infoHeight());
}

QString ConversionJobRow::shownFileName() const
{
    const QFontMetricsF m(nameFont());
    // Elided to the same width paintInfo receives through infoRect().
    return m.elidedText(fileName(), Qt::ElideRight, infoRect().width());
}

void ConversionJobRow::placeChildren()
{
    placeTrailingButton();
    // The spinner takes the capsule's place: kRowSpacing left of the button and vertically
    // centred.
    m_spinner->move(m_button->geometry().left() - kRowSpacing - kSpinnerSide, (height() - kSpinnerSide) / 2);
}

void ConversionJobRow::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    placeChildren();
}

void ConversionJobRow::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    paintBackground(p);

    // The detail line: the format label, then the error text in destructive when there is one.
    paintInfo(p, infoRect(), fileName(), [&](const QRectF &line) {
        const QFont dFont = detailFont();
        const QFontMetricsF detailMetrics(dFont);
        const qreal lineTop = line.top();
        const qreal lineHeight = line.height();
        qreal x = line.left();
        const QColor secondary = Theme::Colors::textSecondary();
        const QString note = QStringLiteral("music.note");
        const qreal iconW = Icons::width(note, kDetailSize);
        Icons::draw(p, QRectF(x, lineTop, iconW, lineHeight), note, kDetailSize, secondary);
        x += iconW + 4;
        p.setFont(dFont);
        p.setPen(secondary);
        const QString format = jobFormatText(m_job, m_loc);
        const qreal formatW = detailMetrics.horizontalAdvance(format);
        // The format label gets a rect sized to its measured width; the error text starts 8 past
        // it.
        p.drawText(QRectF(x, lineTop, formatW + 1, lineHeight), Qt::AlignLeft | Qt::AlignVCenter, format);
        x += formatW + 8;
        if (m_job.errorDescription) {
            const QString error =
                QStringLiteral("\u2022 ") + errorHeadline(jobErrorText(m_job, m_loc));
            p.setPen(Theme::Colors::destructive());
            // room can go negative when the label fills the line; the drawing rect is then clamped
            // to zero width.
            const qreal room = line.right() - x;
            p.drawText(QRectF(x, lineTop, std::max<qreal>(0, room), lineHeight), Qt::AlignLeft | Qt::AlignVCenter,
                       detailMetrics.elidedText(error, Qt::ElideRight, room));
        }
    });

    // The status capsule (a converting job shows the spinner child instead).
    const JobStatusPresentation look = jobStatusPresentation(m_job.status);
    if (look.capsuleColor) {
        const QColor c = Theme::color(*look.capsuleColor);
        const QSizeF size = capsuleSize();
        // Right-aligned kRowSpacing left of the button, the same spot placeChildren gives the
        // spinner.
        const QRectF capsule(m_button->geometry().left() - kRowSpacing - size.width(), (height() - size.height()) / 2,
                             size.width(), size.height());
        // The fill is the status colour at 12% opacity and the text is in the full colour.
        paintPill(p, capsule, Theme::withOpacity(c, 0.12), QColor(), statusText(), capsuleFont(), c);
    }
}

// ---- ConversionQueueView ----

ConversionQueueView::ConversionQueueView(ConversionQueueViewModel &queue, QWidget *parent)
    : QWidget(parent), m_queue(queue), m_loc(Localization::shared()),
      m_reveal(std::make_shared<RevealInFileManager>(&revealInFileManager))
{
    setObjectName(QStringLiteral("conversionQueueView"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto *header = new ScreenHeader(QMargins(20, 20, 20, 20), this);
    header->setObjectName(QStringLiteral("conversionQueueHeader"));
    m_header = header;
    m_title = header->title();
    m_subtitle = header->subtitle(false);

    m_cancelAll = new StyledButton(ButtonKind::destructiveGhost, QString(), header);
    m_cancelAll->setObjectName(QStringLiteral("cancelAllButton"));
    m_cancelAll->setSymbol(QStringLiteral("stop.circle"));
    // The queue-wide buttons call the view model directly; the view only updates when jobsChanged
    // comes back.
    connect(m_cancelAll, &QAbstractButton::clicked, &m_queue, &ConversionQueueViewModel::cancelAll);
    header->addTrailing(m_cancelAll);

    m_clearCompleted = new StyledButton(ButtonKind::ghost, QString(), header);
    m_clearCompleted->setObjectName(QStringLiteral("clearCompletedButton"));
    m_clearCompleted->setSymbol(QStringLiteral("checkmark.circle"));
    // The effect lets sync() dim clear-completed to half opacity while it is disabled.
    m_clearOpacity = new QGraphicsOpacityEffect(m_clearCompleted);
    m_clearCompleted->setGraphicsEffect(m_clearOpacity);
    connect(m_clearCompleted, &QAbstractButton::clicked, &m_queue, &ConversionQueueViewModel::clearCompleted);
    header->addTrailing(m_clearCompleted);

    column->addWidget(header);
    column->addWidget(new Divider(Theme::ColorToken::border, this));

    auto *badge = new SymbolBadge(QStringLiteral("arrow.triangle.2.circlepath"));
    badge->setObjectName(QStringLiteral("conversionQueueBadge"));
    m_body = makeEmptyStateStack(this, badge, QStringLiteral("conversionQueue"));
    column->addWidget(m_body.stack, 1);

    m_list = new FilledArea(Theme::ColorToken::bgBase);
    m_list->setObjectName(QStringLiteral("conversionQueueList"));
    m_listLayout = new QVBoxLayout(m_list);
    m_listLayout->setContentsMargins(0, 8, 0, 8);
    m_listLayout->setSpacing(0);
    // The trailing stretch keeps the rows packed at the top of the scroll area; sync() appends a
    // new one after each rebuild.
    m_listLayout->addStretch(1);
    m_body.scroll->setWidget(m_list);

    // Every jobsChanged re-runs sync() over the whole list.
    connect(&m_queue, &ConversionQueueViewModel::jobsChanged, this, &ConversionQueueView::sync);
    onLanguageChange(this, [this] {
        retranslate();
        fitHeader();
    });
    // retranslate() runs before sync() so fitHeader() measures the translated button titles.
    retranslate();
    sync();
}

void ConversionQueueView::setRevealFunction(RevealInFileManager reveal)
{
    // The rows share the one function object, so existing rows use the new one too.
    *m_reveal = std::move(reveal);
}

void ConversionQueueView::retranslate()
{
    m_title->setText(m_loc[QStringLiteral("Очередь конвертации")]);
    m_subtitle->setText(m_loc[QStringLiteral("Задания конвертации lossless → MP3 и другие.")]);
    m_cancelAll->setText(m_loc[QStringLiteral("Отменить всё")]);
    m_clearCompleted->setText(m_loc[QStringLiteral("Очистить завершённые")]);
    m_body.title->setText(m_loc[QStringLiteral("Очередь пуста")]);
    m_body.subtitle->setText(m_loc[QStringLiteral("Выберите треки в библиотеке и нажмите «Конвертировать».")]);
}

void ConversionQueueView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    fitHeader();
}

void ConversionQueueView::fitHeader()
{
    // Returns early while the header or title is not set.
    if (!m_header || !m_title)
        return;
    const auto *row = static_cast<QHBoxLayout *>(m_header->layout());
    const QMargins padding = row->contentsMargins();
    // Example: padding 20 + 20, title 300, spacing 8 and buttons 120 and 150 give 626 needed, so
    // at a width of 600 both buttons turn to glyphs.
    int needed = padding.left() + padding.right() + m_title->sizeHint().width();
    for (StyledButton *button : {m_cancelAll, m_clearCompleted})
        if (button->isVisibleTo(this))
            needed += row->spacing() + button->sizeFor(false).width();
    const bool glyphs = needed > width();
    for (StyledButton *button : {m_cancelAll, m_clearCompleted}) {
        // Both buttons switch together, and the tooltip is cleared once titles show again.
        button->setIconOnly(glyphs);
        button->setToolTip(glyphs ? button->text() : QString());
    }
}

void ConversionQueueView::sync()
{
    const QList<ConversionJob> &jobs = m_queue.jobs();

    QSet<QUuid> present;
    for (const ConversionJob &job : jobs)
        present.insert(job.id);

    // Rows of jobs that left the list go; the one whose button removed its job may still be
    // handling that click, so each is hidden now and freed later.
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        if (present.contains(it.key())) {
            ++it;
            continue;
        }
        for (QWidget *w : {static_cast<QWidget *>(it->row.data()), static_cast<QWidget *>(it->divider.data())}) {
            // A QPointer entry is null when its widget was already destroyed elsewhere.
            if (!w)
                continue;
            m_listLayout->removeWidget(w);
            w->hide();
            w->deleteLater();
        }
        it = m_entries.erase(it);
    }

    QList<QUuid> order;
    order.reserve(jobs.size());
    for (const ConversionJob &job : jobs) {
        // Duplicate ids in the list get one row, placed at the first occurrence; later copies
        // neither add a row nor update it.
        if (order.contains(job.id))
            continue; // one row per id
        order.append(job.id);
        auto it = m_entries.find(job.id);
        // A new id always changes the order, so the layout block below also adds and shows the new
        // row.
        if (it == m_entries.end()) {
            Entry entry;
            entry.row = new ConversionJobRow(job, m_queue, m_loc, m_reveal, m_list);
            entry.divider = new Divider(Theme::ColorToken::border, m_list);
            it = m_entries.insert(job.id, entry);
        } else if (it->row) {
            it->row->setJob(job);
        }
    }

    // Lay the rows out in queue order (only when it changed, so a status change touches its
    // row alone).
    if (order != m_order) {
        // takeAt() removes only layout items, including the old stretch; the widgets stay children
        // of m_list and are re-added below.
        while (m_listLayout->count() > 0)
            delete m_listLayout->takeAt(0);
        for (const QUuid &id : order) {
            // Every id in order got an entry in the loop above, so this lookup never inserts.
            const Entry &entry = m_entries[id];
            m_listLayout->addWidget(entry.row);
            m_listLayout->addWidget(entry.divider);
            // Rows created after m_list is shown stay hidden until show() is called.
            entry.row->show();
            entry.divider->show();
        }
        m_listLayout->addStretch(1);
        m_order = order;
    }

    // An empty list shows the empty state; otherwise the scroll area with the rows.
    m_body.stack->setCurrentWidget(jobs.isEmpty() ? m_body.empty : static_cast<QWidget *>(m_body.scroll));

    const QueueHeaderState header = queueHeaderState(jobs);
    m_cancelAll->setVisible(header.showsCancelAll);
    m_clearCompleted->setVisible(header.showsClearCompleted);
    m_clearCompleted->setEnabled(header.clearCompletedEnabled);
    // A disabled clear-completed button is drawn at half opacity.
    m_clearOpacity->setOpacity(header.clearCompletedEnabled ? 1.0 : 0.5);
    // Runs after the visibility changes, because the needed width counts only visible buttons.
    fitHeader();
}

bool ConversionQueueView::isShowingEmptyState() const
{
    return m_body.stack->currentWidget() == m_body.empty;
}

QList<ConversionJobRow *> ConversionQueueView::rows() const
{
    QList<ConversionJobRow *> out;
    // Rows come in the current layout order, skipping any that were already destroyed.
    for (const QUuid &id : m_order) {
        const auto it = m_entries.constFind(id);
        if (it != m_entries.cend() && it->row)
            out << it->row.data();
    }
    return out;
}

ConversionJobRow *ConversionQueueView::rowFor(const QUuid &jobId) const
{
    const auto it = m_entries.constFind(jobId);
    // Null for an unknown id or a destroyed row.
    return it == m_entries.cend() ? nullptr : it->row.data();
}

qreal ConversionQueueView::clearCompletedOpacity() const
{
    return m_clearOpacity->opacity();
}

void ConversionQueueView::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    // The whole view is filled with bgBase behind the header and list.
    p.fillRect(rect(), Theme::Colors::bgBase());
}

} // namespace qv
