#include "Features/Library/LibraryToolbarView.h"

#include "App/AppViewModel.h"
#include "App/Appearance.h"
#include "Features/Conversion/ConversionQueueViewModel.h"
#include "Features/Library/ConversionStart.h"
#include "UI/FileManagerReveal.h"
#include "Features/Library/TrackRowFormat.h"
#include "Platform/FileUrl.h"
#include "UI/Controls.h"
#include "UI/Localization.h"
#include "UI/Theme.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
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
    m_search->setFixedWidth(220);

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(24, 12, 24, 12);
    layout->setSpacing(16);
    auto *group = new QHBoxLayout;
    group->setSpacing(8);
    group->addWidget(m_formatLabel);
    group->addWidget(m_format);
    group->addWidget(m_convert);
    group->addWidget(m_destination);
    layout->addWidget(m_count);
    layout->addLayout(group);
    layout->addWidget(m_reveal);
    layout->addWidget(m_delete);
    layout->addWidget(m_deselect);
    layout->addStretch(1);
    layout->addWidget(m_search);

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
    connect(&m_loc, &Localization::changed, this, &LibraryToolbarView::retranslate);
    connect(&Appearance::shared(), &Appearance::changed, this, &LibraryToolbarView::retranslate);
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
    setLabelColor(m_count, Colors::accentBright());
    setLabelColor(m_formatLabel, Colors::textSecondary());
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
    m_convert->setIconOnly(m_compact);
    m_convert->setToolTip(m_compact ? m_loc.text(QStringLiteral("Конвертировать")) : QString());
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
    QWidget::update();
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
    if (const std::optional<QUrl> folder = selectDestinationFolder(m_conversionQueue.lastOutputFolder()))
        m_conversionQueue.setLastOutputFolder(*folder);
}

} // namespace qv
