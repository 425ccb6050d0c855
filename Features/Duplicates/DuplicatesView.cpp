#include "Features/Duplicates/DuplicatesView.h"

#include "App/Appearance.h"
#include "Features/Settings/SettingsControls.h"
#include "Platform/FileUrl.h"
#include "UI/Icons.h"
#include "UI/Theme.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <cmath>
#include <cstdio>

namespace qv {

namespace {

const QString kDash = QStringLiteral("\u2014");

constexpr qreal kFileNameSize = 13;
constexpr qreal kFactSize = 11;
constexpr qreal kFactSpacing = 12;
constexpr qreal kFactIconGap = 4;
constexpr qreal kTrashSymbolSize = 13;
constexpr qreal kTrashPadding = 8;
constexpr int kRowSpacing = 8;

QFont fileNameFont()
{
    return Theme::font(kFileNameSize, QFont::Medium);
}

QFont factFont()
{
    return Theme::font(kFactSize, QFont::Normal);
}

// The row's trash button: the symbol on a destructive square that shows while the row (not the
// button) is hovered.
class TrashButton : public QAbstractButton {
public:
    explicit TrashButton(DuplicateTrackRow *row) : QAbstractButton(row), m_row(row)
    {
        setObjectName(QStringLiteral("duplicateTrashButton"));
        setFocusPolicy(Qt::TabFocus);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        connect(&Appearance::shared(), &Appearance::changed, this, qOverload<>(&QWidget::update));
    }

    QSize sizeHint() const override
    {
        const qreal side = std::max(Icons::width(QStringLiteral("trash"), kTrashSymbolSize),
                                    QFontMetricsF(Icons::font(kTrashSymbolSize)).height());
        const int s = int(std::ceil(side + 2 * kTrashPadding));
        return QSize(s, s);
    }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF r = rect();
        if (m_row->isHovered())
            p.fillPath(Theme::roundedRect(r, 8), Theme::withOpacity(Theme::Colors::destructive(), 0.12));
        if (isDown())
            p.setOpacity(0.6);
        Icons::draw(p, r, QStringLiteral("trash"), kTrashSymbolSize, Theme::Colors::destructive());
    }

private:
    DuplicateTrackRow *m_row;
};

// The group's heading band.
class GroupHeading : public QWidget {
public:
    GroupHeading(const QString &text, QWidget *parent) : QWidget(parent)
    {
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        m_label = new TextBlock(14, QFont::DemiBold, Theme::ColorToken::textPrimary, this);
        m_label->setWrapping(false);
        m_label->setText(text);
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(20, 12, 20, 12);
        layout->addWidget(m_label);
        connect(&Appearance::shared(), &Appearance::changed, this, qOverload<>(&QWidget::update));
    }

    TextBlock *label() const { return m_label; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.fillRect(rect(), Theme::withOpacity(Theme::Colors::bgHover(), 0.4));
    }

private:
    TextBlock *m_label;
};

// The empty state's round badge with the seal symbol.
class SealBadge : public QWidget {
public:
    explicit SealBadge(QWidget *parent = nullptr) : QWidget(parent)
    {
        setFixedSize(76, 76);
        connect(&Appearance::shared(), &Appearance::changed, this, qOverload<>(&QWidget::update));
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(Theme::withOpacity(Theme::Colors::accentPrimary(), 0.12));
        p.drawEllipse(QRectF(rect()));
        Icons::draw(p, rect(), QStringLiteral("checkmark.seal"), 30, Theme::Colors::accentBright());
    }
};

} // namespace

QString duplicateGroupHeading(const DuplicateGroup &group)
{
    const QString separator = QStringLiteral(" \u2014 ");
    if (group.tracks.isEmpty())
        return separator;
    const AudioFile &first = group.tracks.first();
    return first.displayArtist() + separator + first.displayTitle();
}

QString duplicateSampleRateText(const AudioFile &track)
{
    if (!track.analysis || !track.analysis->sampleRate)
        return kDash;
    const double rate = *track.analysis->sampleRate;
    if (!std::isfinite(rate) || !(rate > 0))
        return kDash;
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.1f kHz", rate / 1000.0);
    return QString::fromLatin1(buffer);
}

QString fileNameWithoutExtension(const QUrl &url)
{
    const QString name = lastPathComponent(url);
    const qsizetype dot = name.lastIndexOf(u'.');
    return dot > 0 ? name.left(dot) : name;
}

QList<DuplicateFact> duplicateFacts(const AudioFile &track)
{
    return {
        {QStringLiteral("clock"), track.displayDuration()},
        {QStringLiteral("waveform"), track.displayCodec()},
        {QStringLiteral("speedometer"), track.displayBitrate()},
        {QStringLiteral("metronome"), duplicateSampleRateText(track)},
    };
}

// ---- DuplicateTrackRow ----

DuplicateTrackRow::DuplicateTrackRow(AudioFile track, DuplicatesModel &model, Localization &loc, QWidget *parent)
    : QWidget(parent), m_track(std::move(track)), m_model(model), m_loc(loc)
{
    setObjectName(QStringLiteral("duplicateTrackRow"));
    setAttribute(Qt::WA_Hover);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_trash = new TrashButton(this);
    // The id is copied: the call may replace the groups, and the list (this row among it) is
    // rebuilt while the click is still being handled.
    const QUuid id = m_track.id;
    DuplicatesModel *target = &m_model;
    connect(m_trash, &QAbstractButton::clicked, target, [target, id] { target->moveTrackToTrash(id); });
    connect(&m_loc, &Localization::changed, this, &DuplicateTrackRow::retranslate);
    connect(&Appearance::shared(), &Appearance::changed, this, qOverload<>(&QWidget::update));
    retranslate();
}

void DuplicateTrackRow::retranslate()
{
    m_trash->setToolTip(m_loc[QStringLiteral("Переместить в Корзину")]);
}

QString DuplicateTrackRow::fileName() const
{
    return fileNameWithoutExtension(m_track.url);
}

qreal DuplicateTrackRow::infoHeight() const
{
    const qreal nameLine = QFontMetricsF(fileNameFont()).height();
    const qreal factLine = std::max(QFontMetricsF(factFont()).height(), QFontMetricsF(Icons::font(kFactSize)).height());
    return nameLine + 4 + factLine;
}

QSize DuplicateTrackRow::sizeHint() const
{
    const qreal content = std::max<qreal>(infoHeight(), m_trash->sizeHint().height());
    return QSize(400, int(std::ceil(content)) + 16);
}

QSize DuplicateTrackRow::minimumSizeHint() const
{
    return QSize(40 + m_trash->sizeHint().width() + kRowSpacing, sizeHint().height());
}

void DuplicateTrackRow::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    const QSize s = m_trash->sizeHint();
    m_trash->setGeometry(width() - 20 - s.width(), (height() - s.height()) / 2, s.width(), s.height());
}

void DuplicateTrackRow::enterEvent(QEnterEvent *event)
{
    m_hovered = true;
    update();
    m_trash->update();
    QWidget::enterEvent(event);
}

void DuplicateTrackRow::leaveEvent(QEvent *event)
{
    m_hovered = false;
    update();
    m_trash->update();
    QWidget::leaveEvent(event);
}

void DuplicateTrackRow::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    if (m_hovered)
        p.fillRect(rect(), Theme::withOpacity(Theme::Colors::bgHover(), 0.5));
    p.setRenderHint(QPainter::Antialiasing);

    const qreal left = 20;
    const qreal right = std::max<qreal>(left, m_trash->geometry().left() - kRowSpacing);
    const qreal room = right - left;
    const qreal top = (height() - infoHeight()) / 2;

    const QFont nameFont = fileNameFont();
    const QFontMetricsF nameMetrics(nameFont);
    p.setFont(nameFont);
    p.setPen(Theme::Colors::textPrimary());
    p.drawText(QRectF(left, top, room, nameMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
               nameMetrics.elidedText(fileName(), Qt::ElideRight, room));

    const QFont fFont = factFont();
    const QFontMetricsF factMetrics(fFont);
    const qreal factTop = top + nameMetrics.height() + 4;
    const qreal factHeight = infoHeight() - nameMetrics.height() - 4;
    const QColor color = Theme::Colors::textSecondary();
    p.save();
    p.setClipRect(QRectF(left, 0, room, height()));
    qreal x = left;
    for (const DuplicateFact &fact : facts()) {
        const qreal iconW = Icons::width(fact.symbol, kFactSize);
        Icons::draw(p, QRectF(x, factTop, iconW, factHeight), fact.symbol, kFactSize, color);
        x += iconW + kFactIconGap;
        p.setFont(fFont);
        p.setPen(color);
        const qreal textW = factMetrics.horizontalAdvance(fact.text);
        p.drawText(QRectF(x, factTop, textW + 1, factHeight), Qt::AlignLeft | Qt::AlignVCenter, fact.text);
        x += textW + kFactSpacing;
    }
    p.restore();
}

// ---- DuplicatesView ----

DuplicatesView::DuplicatesView(DuplicatesModel &model, Localization &loc, QWidget *parent)
    : QWidget(parent), m_model(model), m_loc(loc)
{
    setObjectName(QStringLiteral("duplicatesView"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto *header = new FilledArea(Theme::ColorToken::bgPrimary, this);
    header->setObjectName(QStringLiteral("duplicatesHeader"));
    header->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto *headerLayout = new QVBoxLayout(header);
    headerLayout->setContentsMargins(20, 20, 20, 20);
    headerLayout->setSpacing(4);
    m_title = new TextBlock(20, QFont::Bold, Theme::ColorToken::textPrimary, header);
    m_title->setWrapping(false);
    m_subtitle = new TextBlock(13, QFont::Normal, Theme::ColorToken::textSecondary, header);
    headerLayout->addWidget(m_title);
    headerLayout->addWidget(m_subtitle);
    column->addWidget(header);
    column->addWidget(new Divider(Theme::ColorToken::border, this));

    const EmptyStateStack body = makeEmptyStateStack(this, new SealBadge, QStringLiteral("duplicates"));
    m_stack = body.stack;
    m_empty = body.empty;
    m_emptyTitle = body.title;
    m_emptySubtitle = body.subtitle;
    m_scroll = body.scroll;
    column->addWidget(m_stack, 1);

    connect(&m_model, &DuplicatesModel::duplicateGroupsChanged, this, &DuplicatesView::rebuild);
    connect(&m_loc, &Localization::changed, this, &DuplicatesView::retranslate);
    connect(&Appearance::shared(), &Appearance::changed, this, qOverload<>(&QWidget::update));
    retranslate();
    rebuild();
}

void DuplicatesView::retranslate()
{
    m_title->setText(m_loc[QStringLiteral("Дубликаты")]);
    m_subtitle->setText(m_loc[QStringLiteral("Найдены возможные дубликаты. Отметьте треки для перемещения в Корзину.")]);
    m_emptyTitle->setText(m_loc[QStringLiteral("Дубликатов не найдено")]);
    m_emptySubtitle->setText(m_loc[QStringLiteral("Библиотека выглядит чистой.")]);
}

void DuplicatesView::rebuild()
{
    const QList<DuplicateGroup> groups = m_model.duplicateGroups();

    // The old list may hold the row whose trash button is being clicked right now: it is taken
    // out at once and freed once that click has been handled.
    if (QWidget *old = m_scroll->takeWidget()) {
        old->hide();
        old->deleteLater();
    }
    m_list = nullptr;
    m_headings.clear();
    m_rows.clear();

    if (groups.isEmpty()) {
        m_stack->setCurrentWidget(m_empty);
        return;
    }

    auto *list = new FilledArea(Theme::ColorToken::bgBase);
    list->setObjectName(QStringLiteral("duplicatesList"));
    auto *layout = new QVBoxLayout(list);
    layout->setContentsMargins(0, 8, 0, 8);
    layout->setSpacing(0);
    for (const DuplicateGroup &group : groups) {
        auto *heading = new GroupHeading(duplicateGroupHeading(group), list);
        layout->addWidget(heading);
        m_headings << heading->label();
        for (const AudioFile &track : group.tracks) {
            auto *row = new DuplicateTrackRow(track, m_model, m_loc, list);
            layout->addWidget(row);
            layout->addWidget(new Divider(Theme::ColorToken::border, list));
            m_rows << row;
        }
    }
    layout->addStretch(1);
    m_scroll->setWidget(list);
    m_list = list;
    m_stack->setCurrentWidget(m_scroll);
}

bool DuplicatesView::isShowingEmptyState() const
{
    return m_stack->currentWidget() == m_empty;
}

QStringList DuplicatesView::groupHeadings() const
{
    QStringList out;
    for (const QPointer<TextBlock> &h : m_headings)
        if (h)
            out << h->text();
    return out;
}

QList<DuplicateTrackRow *> DuplicatesView::rows() const
{
    QList<DuplicateTrackRow *> out;
    for (const QPointer<DuplicateTrackRow> &r : m_rows)
        if (r)
            out << r.data();
    return out;
}

void DuplicatesView::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), Theme::Colors::bgBase());
}

} // namespace qv
