#include "Features/Duplicates/DuplicatesView.h"

#include "UI/Appearance.h"
#include "Platform/FileUrl.h"
#include "UI/Alerts.h"
#include "UI/ChangeEvents.h"
#include "UI/Icons.h"
#include "UI/ScreenParts.h"
#include "UI/TechnicalText.h"
#include "UI/Theme.h"

#include <QFontMetricsF>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <cmath>
#include <cstdio>

namespace qv {

namespace {

constexpr qreal kFactSpacing = 12;
constexpr qreal kFactIconGap = 4;
constexpr int kRowSpacing = 8;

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
    return sampleRateText(track.analysis);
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
    : HoverRow(400, 16, parent), m_track(std::move(track)), m_model(model), m_loc(loc)
{
    setObjectName(QStringLiteral("duplicateTrackRow"));
    // The symbol on a destructive square.
    m_trash = new HoverRowButton(this, {QStringLiteral("trash")},
                                 {Theme::ColorToken::destructive, 0.12, Theme::ColorToken::destructive});
    m_trash->setObjectName(QStringLiteral("duplicateTrashButton"));
    setTrailingButton(m_trash);
    // The id is copied: the call may replace the groups, and the list (this row among it) is
    // rebuilt while the click is still being handled.
    const QUuid id = m_track.id;
    DuplicatesModel *target = &m_model;
    connect(m_trash, &QAbstractButton::clicked, target, [target, id] { target->moveTrackToTrash(id); });
    onLanguageChange(this, [this] { retranslate(); });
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

QSize DuplicateTrackRow::minimumSizeHint() const
{
    return QSize(40 + m_trash->sizeHint().width() + kRowSpacing, sizeHint().height());
}

void DuplicateTrackRow::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    paintBackground(p);

    const qreal left = 20;
    const qreal right = std::max<qreal>(left, m_trash->geometry().left() - kRowSpacing);
    const qreal top = (height() - infoHeight()) / 2;
    paintInfo(p, QRectF(left, top, right - left, infoHeight()), fileName(), [&](const QRectF &line) {
        const QFont fFont = detailFont();
        const QFontMetricsF factMetrics(fFont);
        const QColor color = Theme::Colors::textSecondary();
        qreal x = line.left();
        for (const DuplicateFact &fact : facts()) {
            const qreal iconW = Icons::width(fact.symbol, kDetailSize);
            Icons::draw(p, QRectF(x, line.top(), iconW, line.height()), fact.symbol, kDetailSize, color);
            x += iconW + kFactIconGap;
            p.setFont(fFont);
            p.setPen(color);
            const qreal textW = factMetrics.horizontalAdvance(fact.text);
            p.drawText(QRectF(x, line.top(), textW + 1, line.height()), Qt::AlignLeft | Qt::AlignVCenter,
                       fact.text);
            x += textW + kFactSpacing;
        }
    });
}

// ---- DuplicatesView ----

DuplicatesView::DuplicatesView(DuplicatesModel &model, Localization &loc, QWidget *parent)
    : QWidget(parent), m_model(model), m_loc(loc)
{
    setObjectName(QStringLiteral("duplicatesView"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto *header = new ScreenHeader(QMargins(20, 20, 20, 20), this);
    header->setObjectName(QStringLiteral("duplicatesHeader"));
    m_title = header->title();
    m_subtitle = header->subtitle();
    column->addWidget(header);
    column->addWidget(new Divider(Theme::ColorToken::border, this));

    m_body = makeEmptyStateStack(this, new SymbolBadge(QStringLiteral("checkmark.seal")), QStringLiteral("duplicates"));
    column->addWidget(m_body.stack, 1);

    connect(&m_model, &DuplicatesModel::duplicateGroupsChanged, this, &DuplicatesView::rebuild);
    onLanguageChange(this, [this] { retranslate(); });
    retranslate();
    rebuild();
    m_errorAlertPresentation = new PresentedDialog(
        &m_model, &DuplicatesModel::presentedErrorChanged,
        {.isPresented = [this] { return !m_model.presentedError().isEmpty(); },
         .clear = [this] { m_model.dismissError(); },
         .open = [this](const PresentedDialog::Closed &closed) { return presentErrorAlert(closed); },
         // A newer error while the alert is open replaces its message.
         .refresh = [this](QDialog &box) { showErrorMessage(static_cast<QMessageBox &>(box)); },
         .dismiss = [](QDialog &box) { box.close(); }},
        this);
}

QMessageBox *DuplicatesView::errorAlert() const
{
    return static_cast<QMessageBox *>(m_errorAlertPresentation->dialog());
}

void DuplicatesView::retranslate()
{
    m_title->setText(m_loc[QStringLiteral("Дубликаты")]);
    m_subtitle->setText(m_loc[QStringLiteral("Найдены возможные дубликаты. Отметьте треки для перемещения в Корзину.")]);
    m_body.title->setText(m_loc[QStringLiteral("Дубликатов не найдено")]);
    m_body.subtitle->setText(m_loc[QStringLiteral("Библиотека выглядит чистой.")]);
}

void DuplicatesView::rebuild()
{
    const QList<DuplicateGroup> groups = m_model.duplicateGroups();

    // The old list may hold the row whose trash button is being clicked right now: it is taken
    // out at once and freed once that click has been handled.
    if (QWidget *old = m_body.scroll->takeWidget()) {
        old->hide();
        old->deleteLater();
    }
    m_list = nullptr;
    m_headings.clear();
    m_rows.clear();

    if (groups.isEmpty()) {
        m_body.stack->setCurrentWidget(m_body.empty);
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
    m_body.scroll->setWidget(list);
    m_list = list;
    m_body.stack->setCurrentWidget(m_body.scroll);
}

QMessageBox *DuplicatesView::presentErrorAlert(const PresentedDialog::Closed &closed)
{
    return openLibraryErrorAlert(this, m_loc, QStringLiteral("duplicatesError"), m_model.presentedError(),
                                 [closed] { closed(); });
}

void DuplicatesView::showErrorMessage(QMessageBox &box)
{
    setAlertMessage(box, m_model.presentedError());
}

bool DuplicatesView::isShowingEmptyState() const
{
    return m_body.stack->currentWidget() == m_body.empty;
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
