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
#include "UI/Localization/Localization.h"
#include "UI/Theme.h"

#include <QComboBox>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QTextDocument>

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
    connect(m_format, &QComboBox::activated, this, [this](int i) {
        m_conversionQueue.setSelectedTargetFormat(ConversionSettings::OutputFormat(m_format->itemData(i).toInt()));
    });
    connect(m_convert, &QAbstractButton::clicked, this, &LibraryToolbarView::convertSelected);
    connect(m_destination, &QAbstractButton::clicked, this, &LibraryToolbarView::changeDestination);
    connect(m_reveal, &QAbstractButton::clicked, this, [this] {
        QList<QUrl> urls;
        for (const AudioFile &file : m_appState.selectedAudioFiles())
            urls.append(file.url);
        revealInFileManager(urls);
    });
    connect(m_delete, &QAbstractButton::clicked, this, [this] { m_appState.setDeleteConfirmationPresented(true); });
    connect(m_deselect, &QAbstractButton::clicked, this, [this] {
        m_appState.setSelectedAudioFileIDs({});
        m_appState.setLastSelectedTrackID(std::nullopt);
    });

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
    refresh();
}

void LibraryToolbarView::refresh()
{
    const qsizetype selected = m_appState.selectedAudioFileIDs().size();
    m_compact = TrackRow::toolbarIsCompact(selected);
    m_count->setText(TrackRow::selectionCountText(m_loc, selected));
    m_count->setVisible(m_compact);
    m_reveal->setVisible(m_compact);
    m_delete->setVisible(m_compact);
    m_deselect->setVisible(m_compact);
    m_convert->setEnabled(selected > 0);

    const int formatIndex = m_format->findData(int(m_conversionQueue.selectedTargetFormat()));
    if (formatIndex >= 0 && formatIndex != m_format->currentIndex())
        m_format->setCurrentIndex(formatIndex);

    const std::optional<QUrl> folder = m_conversionQueue.lastOutputFolder();
    m_destination->setVisible(folder.has_value());
    if (folder) {
        m_destination->setText(lastPathComponent(*folder));
        // The name is shown as it is: an ampersand in it is no mnemonic that would make Alt and
        // the next letter open the folder chooser.
        m_destination->setShortcut(QKeySequence());
        // A tooltip that looks like markup is drawn as markup: a folder named "<i>mix" must
        // show its name, not slanted text.
        const QString tip =
            m_loc.text(QStringLiteral("Папка назначения")) + QStringLiteral(": ") + folder->toLocalFile();
        m_destination->setToolTip(
            Qt::mightBeRichText(tip) ? Qt::convertFromPlainText(tip, Qt::WhiteSpacePre) : tip);
    }
    updateGeometry();
    layOut();
    QWidget::update();
}

namespace {

constexpr int kPaddingX = 24;
constexpr int kPaddingY = 12;
constexpr int kRowGap = 8;

} // namespace

LibraryToolbarPlan planLibraryToolbar(int width, const LibraryToolbarWidths &w)
{
    const int room = std::max(0, width - 2 * kPaddingX);
    // The left group's width in a form: its items side by side with their spacings.
    const auto leftWidth = [&](bool glyphs, int spacing) {
        int group = 0;
        int items = 0;
        const auto add = [&](int itemWidth, int gap) {
            group += (items > 0 ? gap : 0) + itemWidth;
            ++items;
        };
        if (w.compact)
            add(w.count, spacing);
        // The conversion controls keep 8 between them in every form.
        int controls = glyphs ? 0 : w.formatLabel + 8;
        controls += w.picker + 8 + (glyphs ? w.convertGlyph : w.convert);
        if (w.destinationShown)
            controls += 8 + (glyphs ? w.destinationGlyph : w.destination);
        add(controls, spacing);
        if (w.compact) {
            add(w.reveal, spacing);
            add(w.remove, spacing);
            add(w.deselect, spacing);
        }
        return group;
    };
    LibraryToolbarPlan plan;
    // Wide to narrow: the search field shrinks to its minimum, then the labels give way to
    // their glyphs, then the gaps close up to the conversion controls' own; last, the search
    // field takes a row of its own below.
    struct Step {
        bool glyphs;
        int spacing;
    };
    for (const Step step : {Step{false, 16}, Step{true, 16}, Step{true, 8}}) {
        const int left = leftWidth(step.glyphs, step.spacing);
        const int search = std::min(w.searchFull, room - left - step.spacing);
        if (search >= w.searchMinimum) {
            plan.glyphs = step.glyphs;
            plan.spacing = step.spacing;
            plan.searchWidth = search;
            plan.leftWidth = left;
            return plan;
        }
    }
    plan.glyphs = true;
    plan.spacing = 8;
    plan.searchBelow = true;
    plan.leftWidth = leftWidth(true, 8);
    plan.searchWidth = room;
    if (plan.leftWidth > room) {
        plan.tight = true;
        const int glyphButtons = (w.compact ? 3 : 0) + (w.destinationShown ? 1 : 0);
        plan.leftWidth -= glyphButtons * w.tightSaving;
    }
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
    w.convert = m_convert->sizeFor(false).width();
    w.convertGlyph = m_convert->sizeFor(true).width();
    w.destination = m_destination->sizeFor(false).width();
    w.destinationGlyph = m_destination->sizeFor(true).width();
    w.reveal = m_reveal->sizeFor(true).width();
    w.remove = m_delete->sizeFor(true).width();
    w.deselect = m_deselect->sizeFor(true).width();
    w.tightSaving = m_reveal->sizeFor(true).width() - m_reveal->sizeFor(true, true).width();
    w.searchFull = 220;
    w.searchMinimum = kSearchMinimumWidth;
    return w;
}

int LibraryToolbarView::rowHeight() const
{
    return std::max({m_convert->sizeHint().height(), m_search->sizeHint().height(), m_format->sizeHint().height()});
}

QSize LibraryToolbarView::sizeHint() const
{
    return QSize(width() > 0 ? width() : 980, heightForWidth(width() > 0 ? width() : 980));
}

QSize LibraryToolbarView::minimumSizeHint() const
{
    return QSize(0, heightForWidth(width()));
}

bool LibraryToolbarView::hasHeightForWidth() const
{
    return true;
}

int LibraryToolbarView::heightForWidth(int width) const
{
    const LibraryToolbarPlan plan = planLibraryToolbar(width, widths());
    const int row = rowHeight();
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
    const bool glyphs = plan.glyphs;
    m_formatLabel->setVisible(!glyphs);
    m_format->setToolTip(glyphs ? m_loc.text(QStringLiteral("Формат:")).chopped(1) : QString());
    m_convert->setIconOnly(m_compact || glyphs);
    m_convert->setToolTip(m_compact || glyphs ? m_loc.text(QStringLiteral("Конвертировать")) : QString());
    m_destination->setIconOnly(glyphs);
    for (StyledButton *b : {m_destination, m_reveal, m_delete, m_deselect})
        b->setTight(plan.tight);

    const int row = rowHeight();
    const int rowTop = kPaddingY;
    int x = kPaddingX;
    const auto place = [&](QWidget *widget, int w, int gapAfter) {
        const int h = std::min(row, widget->sizeHint().height());
        widget->setGeometry(x, rowTop + (row - h) / 2, w, h);
        x += w + gapAfter;
    };
    if (m_compact)
        place(m_count, m_count->sizeHint().width(), plan.spacing);
    if (!glyphs)
        place(m_formatLabel, m_formatLabel->sizeHint().width(), 8);
    const bool destination = m_destination->isVisibleTo(this);
    place(m_format, m_format->width(), 8);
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
        m_search->setGeometry(width() - kPaddingX - plan.searchWidth, rowTop + (row - searchHeight) / 2,
                              plan.searchWidth, searchHeight);
    }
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
