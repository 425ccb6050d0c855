/*
 * Lays out the library toolbar by hand: selection count, format picker, Convert, a
 * destination-folder button, reveal/delete/deselect buttons and a search field. refresh copies the
 * selection and conversion queue state into the widgets. layOut measures every item through
 * widths(), asks planLibraryToolbar how far the row must give way at the current width, and places
 * each widget with setGeometry. planLibraryToolbar depends only on the width and the measurements,
 * so heightForWidth uses the same plan to decide whether the search field drops to a second row.
 */
#include "Features/Library/LibraryToolbarView.h"

#include "App/AppViewModel.h"
#include "Features/Conversion/ViewModel/ConversionQueueViewModel.h"
#include "Features/Library/ViewModel/ConversionStart.h"
#include "UI/Appearance.h"
#include "UI/FileManagerReveal.h"
#include "Features/Library/TrackRowFormat.h"
#include "Platform/FileUrl.h"
#include "UI/ChangeEvents.h"
#include "UI/Controls.h"
#include "UI/FileManagerReveal.h"
#include "Core/Localization/Localization.h"
#include "UI/Theme.h"

#include <QComboBox>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QTextDocument>

#include <cmath>
#include <iterator>

namespace qv {

using namespace Theme;

namespace {

void setLabelColor(QLabel *label, const QColor &color)
{
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, color);
    label->setPalette(p);
}

} // namespace

LibraryToolbarView::LibraryToolbarView(AppViewModel &appState, ConversionQueueViewModel &conversionQueue,
                                       Localization &loc, QWidget *parent)
    : QWidget(parent), m_appState(appState), m_conversionQueue(conversionQueue), m_loc(loc)
{
    setObjectName(QStringLiteral("libraryToolbar"));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    m_count = new QLabel(this);
    m_count->setObjectName(QStringLiteral("selectionCount"));
    m_count->setFont(Theme::font(13, QFont::DemiBold));
    m_count->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);

    m_formatLabel = new QLabel(this);
    m_formatLabel->setObjectName(QStringLiteral("formatLabel"));
    m_formatLabel->setFont(Theme::font(12, QFont::Normal));
    m_formatLabel->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);

    m_format = new QComboBox(this);
    m_format->setObjectName(QStringLiteral("formatPicker"));
    // The width is fixed, and widths() reads this actual width rather than a size hint.
    m_format->setFixedWidth(80);
    for (ConversionSettings::OutputFormat format :
         {ConversionSettings::OutputFormat::mp3, ConversionSettings::OutputFormat::wav,
          ConversionSettings::OutputFormat::flac, ConversionSettings::OutputFormat::aiff})
        m_format->addItem(TrackRow::formatLabel(format), QVariant::fromValue(int(format)));

    m_convert = new StyledButton(ButtonKind::accent, QString(), this);
    m_convert->setObjectName(QStringLiteral("convertButton"));
    m_convert->setSymbol(QStringLiteral("arrow.triangle.2.circlepath"));

    m_destination = new StyledButton(ButtonKind::ghost, QString(), this);
    m_destination->setObjectName(QStringLiteral("destinationButton"));
    m_destination->setSymbol(QStringLiteral("folder"));

    m_reveal = new StyledButton(ButtonKind::ghost, QString(), this);
    m_reveal->setObjectName(QStringLiteral("revealSelectionButton"));
    m_reveal->setSymbol(QStringLiteral("folder"));
    m_reveal->setIconOnly(true);

    m_delete = new StyledButton(ButtonKind::destructiveGhost, QString(), this);
    m_delete->setObjectName(QStringLiteral("deleteSelectionButton"));
    m_delete->setSymbol(QStringLiteral("trash"));
    m_delete->setIconOnly(true);

    m_deselect = new StyledButton(ButtonKind::ghost, QString(), this);
    m_deselect->setObjectName(QStringLiteral("deselectButton"));
    m_deselect->setSymbol(QStringLiteral("xmark"));
    m_deselect->setIconOnly(true);

    m_search = new SearchField(this);
    m_search->setObjectName(QStringLiteral("librarySearchField"));

    // The items are placed by hand (see layOut): the bar gives way in steps as it narrows.

    connect(m_search->lineEdit(), &QLineEdit::textChanged, this, &LibraryToolbarView::searchTextChanged);
    // activated fires only on user choice, so refresh's setCurrentIndex does not write the format
    // back to the queue.
    connect(m_format, &QComboBox::activated, this, [this](int i) {
        m_conversionQueue.setSelectedTargetFormat(ConversionSettings::OutputFormat(m_format->itemData(i).toInt()));
    });
    connect(m_convert, &QAbstractButton::clicked, this, &LibraryToolbarView::convertSelected);
    connect(m_destination, &QAbstractButton::clicked, this, &LibraryToolbarView::changeDestination);
    // Reveals every selected file; revealInFileManager ignores an empty list.
    connect(m_reveal, &QAbstractButton::clicked, this, [this] {
        QList<QUrl> urls;
        for (const AudioFile &file : m_appState.selectedAudioFiles())
            urls.append(file.url.toUrl());
        revealInFileManager(urls);
    });
    // Delete only raises the confirmation flag in the app state; nothing is removed here.
    connect(m_delete, &QAbstractButton::clicked, this, [this] { m_appState.setDeleteConfirmationPresented(true); });
    connect(m_deselect, &QAbstractButton::clicked, this, [this] { m_appState.setSelection({}, std::nullopt); });

    connect(&m_appState, &AppViewModel::selectionChanged, this, &LibraryToolbarView::refresh);
    connect(&m_conversionQueue, &ConversionQueueViewModel::selectedTargetFormatChanged, this,
            &LibraryToolbarView::refresh);
    connect(&m_conversionQueue, &ConversionQueueViewModel::lastOutputFolderChanged, this, &LibraryToolbarView::refresh);
    const auto colorLabels = [this] {
        setLabelColor(m_count, Colors::accentBright());
        setLabelColor(m_formatLabel, Colors::textSecondary());
    };
    colorLabels();
    onAppearanceChange(this, colorLabels);
    onLanguageChange(this, [this] { retranslate(); });
    retranslate();
}

QLineEdit *LibraryToolbarView::searchEdit() const
{
    return m_search->lineEdit();
}

void LibraryToolbarView::retranslate()
{
    m_formatLabel->setText(m_loc.text(QStringLiteral("Формат:")));
    m_convert->setText(m_loc.text(QStringLiteral("Конвертировать")));
    m_reveal->setText(m_loc.text(QStringLiteral("Показать в файловом менеджере")));
    m_reveal->setToolTip(m_loc.text(QStringLiteral("Показать в файловом менеджере")));
    m_delete->setText(m_loc.text(QStringLiteral("Удалить")));
    m_delete->setToolTip(m_loc.text(QStringLiteral("Удалить")));
    m_deselect->setToolTip(m_loc.text(QStringLiteral("Отмена")));
    m_search->lineEdit()->setPlaceholderText(m_loc.text(QStringLiteral("Поиск треков")));
    // Ends with refresh because translated texts change the widths that layOut plans with.
    refresh();
}

void LibraryToolbarView::refresh()
{
    const qsizetype selected = m_appState.selectedAudioFileIDs().size();
    // m_compact, derived from the selected count, shows the count label and the three selection
    // buttons together; widths() and layOut also read it.
    m_compact = TrackRow::toolbarIsCompact(selected);
    m_count->setText(TrackRow::selectionCountText(m_loc, selected));
    m_count->setVisible(m_compact);
    m_reveal->setVisible(m_compact);
    m_delete->setVisible(m_compact);
    m_deselect->setVisible(m_compact);
    // Convert is disabled while nothing is selected.
    m_convert->setEnabled(selected > 0);

    const int formatIndex = m_format->findData(int(m_conversionQueue.selectedTargetFormat()));
    // The picker is only moved when its index differs, and stays put for a format missing from the
    // list.
    if (formatIndex >= 0 && formatIndex != m_format->currentIndex())
        m_format->setCurrentIndex(formatIndex);

    const std::optional<QUrl> folder = m_conversionQueue.lastOutputFolder();
    // The destination button appears only once the queue has a last output folder.
    m_destination->setVisible(folder.has_value());
    if (folder) {
        // The whole name is kept in m_destinationName; layOut may show a shortened version of it.
        m_destinationName = lastPathComponent(*folder);
        m_destination->setText(m_destinationName);
        // The name is shown as it is: an ampersand in it is no mnemonic that would make Alt and
        // the next letter open the folder chooser.
        m_destination->setShortcut(QKeySequence());
        // A tooltip that looks like markup is drawn as markup: a folder named "<i>mix" must
        // show its name, not slanted text.
        const QString tip =
            m_loc.text(QStringLiteral("Папка назначения")) + QStringLiteral(": ") + folder->toLocalFile();
        // Example: a tip containing "<i>mix" is converted to escaped rich text that shows the
        // characters literally; a tip that does not look like markup is set as it is.
        m_destination->setToolTip(
            Qt::mightBeRichText(tip) ? Qt::convertFromPlainText(tip, Qt::WhiteSpacePre) : tip);
    }
    // updateGeometry comes first because the new texts can change heightForWidth; layOut then
    // places the items at the current width.
    updateGeometry();
    layOut();
    QWidget::update();
}

namespace {

// Outer padding and the gap above a search field that has moved below the controls; heightForWidth
// and layOut both use them.
constexpr int kPaddingX = 24;
constexpr int kPaddingY = 12;
constexpr int kRowGap = 8;

} // namespace

LibraryToolbarPlan planLibraryToolbar(int width, const LibraryToolbarWidths &w)
{
    // The width inside the side padding, never negative.
    const int room = std::max(0, width - 2 * kPaddingX);
    // How much has given way: 0 nothing, 1 Convert's title, 2 also "Format:", 3 also the
    // destination's folder name down to its shortest, 4 the name altogether.
    const auto destinationAt = [&](int gaveWay) {
        return gaveWay >= 4 ? w.destinationGlyph : gaveWay == 3 ? w.destinationShortest : w.destination;
    };
    // Width of the left group at a stage: items joined by `spacing`, with the conversion controls
    // counted as one item whose parts sit 8 apart.
    const auto leftWidth = [&](int gaveWay, int spacing) {
        int group = 0;
        int items = 0;
        const auto add = [&](int itemWidth, int gap) {
            group += (items > 0 ? gap : 0) + itemWidth;
            ++items;
        };
        if (w.compact)
            add(w.count, spacing);
        // The conversion controls keep 8 between them in every form.
        int controls = gaveWay >= 2 ? 0 : w.formatLabel + 8;
        // In compact mode Convert is always measured as its glyph alone, whatever the stage.
        controls += w.picker + 8 + (w.compact || gaveWay >= 1 ? w.convertGlyph : w.convert);
        if (w.destinationShown)
            controls += 8 + destinationAt(gaveWay);
        add(controls, spacing);
        if (w.compact) {
            add(w.reveal, spacing);
            add(w.remove, spacing);
            add(w.deselect, spacing);
        }
        return group;
    };
    struct Step {
        int gaveWay;
        int spacing;
    };
    // Steps from widest to narrowest; spacing drops from 16 to 8 only after the name is at its
    // shortest.
    static constexpr Step steps[] = {{0, 16}, {1, 16}, {2, 16}, {3, 16}, {3, 8}, {4, 8}};
    LibraryToolbarPlan plan;
    // `spare`: the room the row has beyond the step's widths, which a shortened name takes
    // back up to its whole width.
    const auto take = [&](const Step &step, int spare) {
        plan.convertGlyph = w.compact || step.gaveWay >= 1;
        plan.formatHidden = step.gaveWay >= 2;
        plan.destinationGlyph = w.destinationShown && step.gaveWay >= 4;
        plan.spacing = step.spacing;
        plan.leftWidth = leftWidth(step.gaveWay, step.spacing);
        plan.destinationWidth = w.destinationShown ? destinationAt(step.gaveWay) : 0;
        // At stage 3 the name is planned at its shortest and then widened by the spare room, up to
        // its full width. Example: full 150, shortest 60, spare 40 gives the destination 100, and
        // leftWidth grows by 40.
        if (w.destinationShown && step.gaveWay == 3) {
            const int grown = std::min(w.destination, plan.destinationWidth + std::max(0, spare));
            plan.leftWidth += grown - plan.destinationWidth;
            plan.destinationWidth = grown;
        }
    };
    // Wide to narrow, the first step at which the search field keeps its minimum beside the
    // controls.
    for (const Step &step : steps) {
        const int left = leftWidth(step.gaveWay, step.spacing);
        // The search field gets what the row leaves after the controls and one spacing, capped at
        // its full width.
        const int search = std::min(w.searchFull, room - left - step.spacing);
        if (search >= w.searchMinimum) {
            // The search field is at its minimum before a name is shortened.
            take(step, room - left - step.spacing - w.searchMinimum);
            // Recomputed from the final leftWidth, which includes any widening of the name.
            plan.searchWidth = std::min(w.searchFull, room - plan.leftWidth - step.spacing);
            return plan;
        }
    }
    // The search field below: the controls have the whole row, and give way only as far as
    // that row needs; the buttons' padding narrows before the folder's name goes.
    plan.searchBelow = true;
    plan.searchWidth = room;
    // Tight padding saves tightSaving per button: reveal, delete and deselect when compact, plus
    // the destination when shown, the same buttons layOut makes tight.
    const int tightSaving = ((w.compact ? 3 : 0) + (w.destinationShown ? 1 : 0)) * w.tightSaving;
    struct Below {
        Step step;
        bool tight;
    };
    // The same stages as above, with a tight variant tried before the name gives way to its glyph.
    static constexpr Below below[] = {{{0, 16}, false}, {{1, 16}, false}, {{2, 16}, false}, {{3, 16}, false},
                                      {{3, 8}, false},  {{3, 8}, true},   {{4, 8}, false}};
    for (const Below &b : below) {
        const int left = leftWidth(b.step.gaveWay, b.step.spacing) - (b.tight ? tightSaving : 0);
        if (left <= room) {
            take(b.step, room - left);
            plan.tight = b.tight;
            plan.leftWidth -= b.tight ? tightSaving : 0;
            return plan;
        }
    }
    // When even the tight glyph row is wider than the room, the narrowest step is taken anyway
    // with no spare room.
    take(steps[std::size(steps) - 1], 0);
    plan.tight = true;
    plan.leftWidth -= tightSaving;
    return plan;
}

LibraryToolbarWidths LibraryToolbarView::widths() const
{
    LibraryToolbarWidths w;
    w.compact = m_compact;
    w.destinationShown = m_conversionQueue.lastOutputFolder().has_value();
    w.count = m_count->sizeHint().width();
    w.formatLabel = m_formatLabel->sizeHint().width();
    w.picker = m_format->width();
    // sizeFor(false) and sizeFor(true) give the button's width with its title and as a glyph only.
    w.convert = m_convert->sizeFor(false).width();
    w.convertGlyph = m_convert->sizeFor(true).width();
    w.destination = destinationWidthFor(m_destinationName);
    w.destinationGlyph = m_destination->sizeFor(true).width();
    // The shortest form is the first letter plus an ellipsis, e.g. "Mixes" becomes "M…"; names of
    // one or two characters keep their full width.
    w.destinationShortest = m_destinationName.size() > 2
                                ? destinationWidthFor(m_destinationName.left(1) + QChar(0x2026))
                                : w.destination;
    w.reveal = m_reveal->sizeFor(true).width();
    w.remove = m_delete->sizeFor(true).width();
    w.deselect = m_deselect->sizeFor(true).width();
    // What one button saves in its tight form, taken from the reveal button's measures with and
    // without tight padding.
    w.tightSaving = m_reveal->sizeFor(true).width() - m_reveal->sizeFor(true, true).width();
    w.searchFull = 220;
    w.searchMinimum = kSearchMinimumWidth;
    return w;
}

int LibraryToolbarView::destinationWidthFor(const QString &name) const
{
    // The button's own measure, less what its current text takes, plus the given text.
    const QFontMetricsF fm(Theme::font(m_destination->labelSize(), QFont::Medium));
    const int current = m_destination->sizeFor(false).width();
    // Example: a button 120 wide whose current text is 70 wide, measured for a name 40 wide, gives
    // 120 - 70 + 40 = 90.
    return current - int(std::ceil(fm.horizontalAdvance(m_destination->text()))) +
           int(std::ceil(fm.horizontalAdvance(name)));
}

int LibraryToolbarView::rowHeight() const
{
    return std::max({m_convert->sizeHint().height(), m_search->sizeHint().height(), m_format->sizeHint().height()});
}

QSize LibraryToolbarView::sizeHint() const
{
    // With no width yet, the hint plans for a width of 980.
    return QSize(width() > 0 ? width() : 980, heightForWidth(width() > 0 ? width() : 980));
}

QSize LibraryToolbarView::minimumSizeHint() const
{
    return QSize(0, heightForWidth(width()));
}

bool LibraryToolbarView::hasHeightForWidth() const
{
    // The height depends on the width, because a narrow toolbar moves the search field to a second
    // row.
    return true;
}

int LibraryToolbarView::heightForWidth(int width) const
{
    const LibraryToolbarPlan plan = planLibraryToolbar(width, widths());
    const int row = rowHeight();
    // Example: a row of 28 and a search field 28 high give 24 + 28 = 52 on one row, or 52 + 8 + 28
    // = 88 with the search below.
    return 2 * kPaddingY + row + (plan.searchBelow ? kRowGap + m_search->sizeHint().height() : 0);
}

void LibraryToolbarView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    layOut();
}

void LibraryToolbarView::layOut()
{
    const LibraryToolbarPlan plan = planLibraryToolbar(width(), widths());
    m_plan = plan;
    m_formatLabel->setVisible(!plan.formatHidden);
    // While the Format label is hidden, its text minus the last character becomes the picker's
    // tooltip.
    m_format->setToolTip(plan.formatHidden ? m_loc.text(QStringLiteral("Формат:")).chopped(1) : QString());
    m_convert->setIconOnly(plan.convertGlyph);
    m_convert->setToolTip(plan.convertGlyph ? m_loc.text(QStringLiteral("Конвертировать")) : QString());
    m_destination->setIconOnly(plan.destinationGlyph);
    // Alone, the destination's glyph is the closed folder, so it is never the reveal button's
    // open one.
    m_destination->setSymbol(plan.destinationGlyph ? QStringLiteral("folder.fill") : QStringLiteral("folder"));
    if (!m_destinationName.isEmpty() && !plan.destinationGlyph) {
        // The name as whole as the planned width lets it be; a cut name ends in "…".
        const QFontMetricsF fm(Theme::font(m_destination->labelSize(), QFont::Medium));
        // The button's width with an empty title, which is its icon and padding; the name gets
        // what is left of the planned width.
        const int others = destinationWidthFor(QString());
        QString shown = m_destinationName;
        if (plan.destinationWidth < destinationWidthFor(m_destinationName))
            shown = fm.elidedText(m_destinationName, Qt::ElideRight, plan.destinationWidth - others);
        // An elision that leaves nothing, or only the ellipsis, falls back to the first letter
        // plus an ellipsis, the same shortest form widths() measured.
        if (shown.isEmpty() || shown == QString(QChar(0x2026)))
            shown = m_destinationName.left(1) + QChar(0x2026);
        m_destination->setText(shown);
    }
    for (StyledButton *b : {m_destination, m_reveal, m_delete, m_deselect})
        b->setTight(plan.tight);

    const int row = rowHeight();
    const int rowTop = kPaddingY;
    int x = kPaddingX;
    // place sets a widget at x, centred vertically in the row and no taller than it, then moves x
    // past its width and the gap after it.
    const auto place = [&](QWidget *widget, int w, int gapAfter) {
        const int h = std::min(row, widget->sizeHint().height());
        widget->setGeometry(x, rowTop + (row - h) / 2, w, h);
        x += w + gapAfter;
    };
    if (m_compact)
        place(m_count, m_count->sizeHint().width(), plan.spacing);
    if (!plan.formatHidden)
        place(m_formatLabel, m_formatLabel->sizeHint().width(), 8);
    // isVisibleTo(this) reflects refresh's setVisible even while the toolbar itself is hidden.
    const bool destination = m_destination->isVisibleTo(this);
    place(m_format, m_format->width(), 8);
    // Convert is followed by 8 when the destination joins the conversion controls, otherwise by
    // the group spacing.
    place(m_convert, m_convert->sizeHint().width(), destination ? 8 : plan.spacing);
    if (destination)
        place(m_destination, m_destination->sizeHint().width(), plan.spacing);
    if (m_compact) {
        place(m_reveal, m_reveal->sizeHint().width(), plan.spacing);
        place(m_delete, m_delete->sizeHint().width(), plan.spacing);
        place(m_deselect, m_deselect->sizeHint().width(), plan.spacing);
    }
    const int searchHeight = m_search->sizeHint().height();
    if (plan.searchBelow) {
        m_search->setGeometry(kPaddingX, rowTop + row + kRowGap, std::max(0, width() - 2 * kPaddingX), searchHeight);
    } else {
        // Right-aligned within the padding at the planned width, centred vertically in the row.
        m_search->setGeometry(width() - kPaddingX - plan.searchWidth, rowTop + (row - searchHeight) / 2,
                              plan.searchWidth, searchHeight);
    }
    // If the planned height differs from the current one, the parent layout is notified so it can
    // resize the toolbar to heightForWidth.
    if (height() != heightForWidth(width()))
        updateGeometry();
}

void LibraryToolbarView::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), Colors::bgBase());
}

void LibraryToolbarView::convertSelected()
{
    // Converts every selected file, through the queue and app state that startConversion receives.
    startConversion(m_appState.selectedAudioFiles().toList(), m_conversionQueue, m_appState);
}

void LibraryToolbarView::changeDestination()
{
    // A cancel keeps the stored folder. The queue may be gone by the time the chooser closes.
    selectDestinationFolder(m_conversionQueue.lastOutputFolder(),
                            [queue = QPointer<ConversionQueueViewModel>(&m_conversionQueue)](std::optional<QUrl> folder) {
                                if (folder && queue)
                                    queue->setLastOutputFolder(*folder);
                            });
}

} // namespace qv
