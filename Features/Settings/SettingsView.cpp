/*
 * Builds the settings screen as a scrolling column of cards, each a caption over a panel of rows,
 * where a row is a title, a subtitle and a trailing control. Controls write straight to
 * AppSettings or to the SettingsModel. refreshSettings and refreshAutoImport then read the stored
 * values back into the controls, and they also run whenever the settings or the auto-import state
 * change. Every shown text goes through localize, which records a setter with its key so
 * retranslate can set it again in a new language. Pickers whose labels depend on the language are
 * filled with empty items and get their texts in retranslate. The constructor ends with one
 * retranslate and both refreshes, so the screen opens showing the stored values.
 */
#include "Features/Settings/SettingsView.h"

#include "UI/Appearance.h"
#include "Platform/FileUrl.h"
#include "UI/ChangeEvents.h"
#include "UI/Controls.h"
#include "UI/FormatLabels.h"
#include "UI/LanguageSwitcher.h"
#include "UI/RowContentCache.h"
#include "UI/Divider.h"
#include "UI/ScreenHeader.h"
#include "UI/SegmentedControl.h"
#include "UI/TextBlock.h"
#include "UI/ToggleSwitch.h"
#include "UI/Theme.h"

#include <QComboBox>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QStyleOptionComboBox>
#include <QStylePainter>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>
#include <cstdio>

namespace qv {

namespace {

// One width shared by every picker, applied in picker().
constexpr int kPickerWidth = 110;

// A linear search that returns the position of the first option equal to value, or -1 when there
// is none. For example, options {a, b, c} and value c give 2. Passing -1 to
// QComboBox::setCurrentIndex leaves that picker with no selection.
template <typename T, size_t N>
int indexIn(const std::array<T, N> &options, T value)
{
    for (size_t i = 0; i < N; ++i)
        if (options[i] == value)
            return int(i);
    return -1;
}

// Keys looked up in m_loc for the theme segments. A clicked segment's index is used as an index
// into allAppearanceModes, so this order decides which mode each label stands for.
const QString kThemeKeys[] = {
    QStringLiteral("Система"),
    QStringLiteral("Светлая"),
    QStringLiteral("Тёмная"),
};

// A picker that looks the same enabled or not: the screen dims it as a whole (half opacity)
// when it does not apply, rather than in the style's own disabled colours under that dimming.
class SameLookComboBox : public QComboBox {
public:
    using QComboBox::QComboBox;

protected:
    // The style draws this picker as enabled, with the active colours, even while the widget is
    // disabled. Only the opacity effect shows that it does not apply.
    void paintEvent(QPaintEvent *) override
    {
        QStylePainter painter(this);
        painter.setPen(palette().color(QPalette::Active, QPalette::Text));
        QStyleOptionComboBox option;
        initStyleOption(&option);
        // Forces the enabled state flag, so the style draws the frame and the arrow as it would
        // for an enabled picker.
        option.state |= QStyle::State_Enabled;
        // Copies every active colour into the disabled group, so any part the style still paints
        // from the disabled group looks the same as when enabled.
        for (int role = 0; role < QPalette::NColorRoles; ++role) {
            const auto r = QPalette::ColorRole(role);
            option.palette.setColor(QPalette::Disabled, r, option.palette.color(QPalette::Active, r));
        }
        option.palette.setCurrentColorGroup(QPalette::Active);
        // The frame and arrow are drawn first, and the current item's label is drawn over them.
        painter.drawComplexControl(QStyle::CC_ComboBox, option);
        painter.drawControl(QStyle::CE_ComboBoxLabel, option);
    }
};

} // namespace

// Only mp3 uses a bitrate. For every other default format, refreshSettings disables the bitrate
// picker and drops it to half opacity.
bool bitratePickerEnabled(ConversionSettings::OutputFormat defaultFormat)
{
    return defaultFormat == ConversionSettings::OutputFormat::mp3;
}

// ---- SettingsView ----

SettingsView::SettingsView(AppSettings &settings, SettingsModel &model, Localization &loc, QWidget *parent)
    : QWidget(parent), m_settings(settings), m_model(model), m_loc(loc)
{
    setObjectName(QStringLiteral("settingsView"));
    auto *screen = new QVBoxLayout(this);
    screen->setContentsMargins(0, 0, 0, 0);
    screen->setSpacing(0);

    auto *titleBar = new ScreenHeader(QMargins(24, 18, 24, 18), this);
    titleBar->setObjectName(QStringLiteral("settingsTitleBar"));
    TextBlock *title = titleBar->title();
    // Sets the title now and records it for every later retranslate.
    localize([title](const QString &t) { title->setText(t); }, QStringLiteral("Настройки"));
    screen->addWidget(titleBar);
    screen->addWidget(new Divider(Theme::ColorToken::border, this));

    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("settingsScroll"));
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    // With no horizontal scrolling and a resizable widget, the content always takes the viewport's
    // width, so long subtitles have to fit that width instead of scrolling sideways.
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The viewport does not fill its background, so the colour painted in paintEvent shows behind
    // the cards.
    m_scroll->viewport()->setAutoFillBackground(false);
    screen->addWidget(m_scroll, 1);

    // Created without a parent; setWidget at the end of the constructor gives it to the scroll
    // area.
    auto *content = new QWidget;
    auto *contentLayout = new QHBoxLayout(content);
    contentLayout->setContentsMargins(0, 0, 0, 0);
    contentLayout->setSpacing(0);
    auto *column = new QWidget(content);
    column->setObjectName(QStringLiteral("settingsColumn"));
    // The column grows up to 560. Beyond that, the extra width goes to the stretch added after it,
    // which keeps the column at the left edge.
    column->setMaximumWidth(560);
    QSizePolicy columnPolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // Lets the layout ask the column for its height at a given width.
    columnPolicy.setHeightForWidth(true);
    column->setSizePolicy(columnPolicy);
    contentLayout->addWidget(column, 1);
    contentLayout->addStretch(0);
    auto *columnLayout = new QVBoxLayout(column);
    columnLayout->setContentsMargins(24, 24, 24, 24);
    columnLayout->setSpacing(22);

    // General.
    m_languageSwitcher = new LanguageSwitcher(m_loc);
    m_languageSwitcher->setFixedWidth(150);
    m_cacheButton = new StyledButton(ButtonKind::ghost);
    m_cacheButton->setObjectName(QStringLiteral("clearCacheButton"));
    connect(m_cacheButton, &QAbstractButton::clicked, this, &SettingsView::clearCache);
    columnLayout->addWidget(settingsCard(
        QStringLiteral("Основные"),
        {settingRow(QStringLiteral("Язык"), QStringLiteral("Язык интерфейса приложения."), m_languageSwitcher),
         settingRow(QStringLiteral("Кеш обложек"),
                    QStringLiteral("Освобождает память, занятую миниатюрами обложек. Файлы не удаляются."),
                    m_cacheButton)}));

    // Library.
    m_autoImportSwitch = new ToggleSwitch;
    m_autoImportSwitch->setObjectName(QStringLiteral("autoImportSwitch"));
    // The model is asked first, and the switch is then set to whatever state the model reports.
    // For example, turning the switch on with no folder only opens the chooser, so the switch
    // stays off until a folder arrives.
    connect(m_autoImportSwitch, &ToggleSwitch::toggleRequested, this, [this](bool on) {
        m_model.setAutoImport(on);
        refreshAutoImport();
    });
    m_folderButton = new StyledButton(ButtonKind::ghost);
    m_folderButton->setObjectName(QStringLiteral("autoImportFolderButton"));
    m_folderButton->setSymbol(QStringLiteral("folder"));
    localize([b = m_folderButton](const QString &t) { b->setText(t); }, QStringLiteral("Изменить…"));
    // The chooser may still be open when this call returns. The refresh then shows the unchanged
    // state, and the outcome arrives later through autoImportChanged.
    connect(m_folderButton, &QAbstractButton::clicked, this, [this] {
        m_model.chooseAutoImportFolder();
        refreshAutoImport();
    });
    QWidget *autoImportRow = settingRow(
        QStringLiteral("Автоимпорт из папки"),
        QStringLiteral("Новые аудиофайлы из выбранной папки добавляются в библиотеку автоматически."), m_autoImportSwitch);
    // This row has no subtitle key. Its subtitle TextBlock is handed out through m_folderPath and
    // shows the watched folder's path.
    m_folderRow = settingRow(QStringLiteral("Папка"), QString(), m_folderButton, &m_folderPath);
    m_folderRow->setObjectName(QStringLiteral("autoImportFolderRow"));
    QList<QWidget *> libraryDividers;
    columnLayout->addWidget(settingsCard(QStringLiteral("Библиотека"), {autoImportRow, m_folderRow}, &libraryDividers));
    // The card's only divider sits between its two rows and is hidden together with the folder
    // row. QList::value yields nullptr if the card made no divider, and refreshAutoImport checks
    // for that.
    m_folderDivider = libraryDividers.value(0);

    // Appearance.
    m_theme = new SegmentedControl;
    m_theme->setObjectName(QStringLiteral("themeControl"));
    m_theme->setFixedWidth(240);
    connect(m_theme, &SegmentedControl::segmentClicked, this, [this](int index) {
        // The segment index is the position in allAppearanceModes; an index outside that range is
        // ignored.
        const auto &modes = allAppearanceModes();
        if (index >= 0 && size_t(index) < modes.size())
            m_settings.setAppearance(modes[size_t(index)]);
    });
    columnLayout->addWidget(settingsCard(
        QStringLiteral("Оформление"),
        {settingRow(QStringLiteral("Тема"), QStringLiteral("Светлое или тёмное оформление, либо как в системе."),
                    m_theme)}));

    // Conversion.
    m_format = picker();
    m_format->setObjectName(QStringLiteral("defaultFormatPicker"));
    // Items are added in allOutputFormats order, so a picker index is also an index into that
    // list.
    for (ConversionSettings::OutputFormat f : allOutputFormats())
        m_format->addItem(outputFormatLabel(f));
    // QComboBox::activated fires only on a user's choice, not on setCurrentIndex. The chosen
    // format becomes both the stored default and the queue's current target format.
    connect(m_format, &QComboBox::activated, this, [this](int index) {
        const auto &formats = allOutputFormats();
        if (index < 0 || size_t(index) >= formats.size())
            return;
        const ConversionSettings::OutputFormat f = formats[size_t(index)];
        m_settings.setDefaultOutputFormat(f);
        m_model.setSelectedTargetFormat(f);
    });

    // A SameLookComboBox, because this picker is dimmed through its opacity effect rather than
    // through the style's disabled colours.
    m_bitrate = picker(new SameLookComboBox);
    m_bitrate->setObjectName(QStringLiteral("bitratePicker"));
    for (qint64 kbps : AppSettings::bitrateOptions())
        m_bitrate->addItem(bitrateLabel(kbps));
    connect(m_bitrate, &QComboBox::activated, this, [this](int index) {
        const QList<qint64> &options = AppSettings::bitrateOptions();
        if (index >= 0 && index < options.size())
            m_settings.setMp3BitrateKbps(options[index]);
    });
    // Owned by the picker. refreshSettings sets its opacity to 1 or 0.5.
    m_bitrateOpacity = new QGraphicsOpacityEffect(m_bitrate);
    m_bitrate->setGraphicsEffect(m_bitrateOpacity);

    m_preserveMetadata = boundSwitch([this](bool on) { m_settings.setPreserveMetadata(on); });
    m_preserveMetadata->setObjectName(QStringLiteral("preserveMetadataSwitch"));
    m_preserveArtwork = boundSwitch([this](bool on) { m_settings.setPreserveArtwork(on); });
    m_preserveArtwork->setObjectName(QStringLiteral("preserveArtworkSwitch"));
    m_preserveFolderStructure = boundSwitch([this](bool on) { m_settings.setPreserveFolderStructure(on); });
    m_preserveFolderStructure->setObjectName(QStringLiteral("preserveFolderStructureSwitch"));

    m_sampleRate = picker();
    m_sampleRate->setObjectName(QStringLiteral("sampleRatePicker"));
    // Empty items, one per sample rate; retranslate gives them their language-dependent labels.
    for (size_t i = 0; i < allSampleRates().size(); ++i)
        m_sampleRate->addItem(QString());
    connect(m_sampleRate, &QComboBox::activated, this, [this](int index) {
        const auto &rates = allSampleRates();
        if (index >= 0 && size_t(index) < rates.size())
            m_settings.setDefaultSampleRate(rates[size_t(index)]);
    });

    m_channels = picker();
    m_channels->setObjectName(QStringLiteral("channelsPicker"));
    for (size_t i = 0; i < allChannelLayouts().size(); ++i)
        m_channels->addItem(QString());
    connect(m_channels, &QComboBox::activated, this, [this](int index) {
        const auto &layouts = allChannelLayouts();
        if (index >= 0 && size_t(index) < layouts.size())
            m_settings.setDefaultChannels(layouts[size_t(index)]);
    });

    m_parallelism = picker();
    m_parallelism->setObjectName(QStringLiteral("parallelismPicker"));
    // Unlike sample rate and channels, these labels take no localization, so they are set once
    // here.
    for (qint64 n : AppSettings::parallelismOptions())
        m_parallelism->addItem(parallelismLabel(n));
    connect(m_parallelism, &QComboBox::activated, this, [this](int index) {
        const QList<qint64> &options = AppSettings::parallelismOptions();
        if (index >= 0 && index < options.size())
            m_settings.setMaxParallelConversions(options[index]);
    });

    columnLayout->addWidget(settingsCard(
        QStringLiteral("Конвертация"),
        {
            settingRow(QStringLiteral("Формат по умолчанию"), QStringLiteral("Формат, предвыбранный в панели конвертации."),
                       m_format),
            settingRow(QStringLiteral("Битрейт MP3"), QStringLiteral("Постоянный битрейт для MP3. Не влияет на WAV/FLAC/AIFF."),
                       m_bitrate),
            settingRow(QStringLiteral("Сохранять метаданные"),
                       QStringLiteral("Переносить теги исходного файла в конвертированный."), m_preserveMetadata),
            settingRow(QStringLiteral("Сохранять обложку"),
                       QStringLiteral("Оставлять встроенную обложку. Выкл — обложка удаляется из результата."),
                       m_preserveArtwork),
            settingRow(QStringLiteral("Сохранять структуру папок"),
                       QStringLiteral("Воссоздавать дерево исходных папок в папке назначения вместо плоского списка."),
                       m_preserveFolderStructure),
            settingRow(QStringLiteral("Частота"), QStringLiteral("Частота дискретизации выходного файла."), m_sampleRate),
            settingRow(QStringLiteral("Каналы"), QStringLiteral("Число каналов выходного файла."), m_channels),
            settingRow(QStringLiteral("Одновременных конвертаций"),
                       QStringLiteral("Сколько файлов конвертируется параллельно. Меньше — стабильнее, больше — быстрее."),
                       m_parallelism),
        }));

    auto *footnoteBox = new QWidget;
    auto *footnoteLayout = new QVBoxLayout(footnoteBox);
    // A gap of 4 above the footnote, on top of the column's spacing.
    footnoteLayout->setContentsMargins(0, 4, 0, 0);
    auto *footnote = new TextBlock(11, QFont::Normal, Theme::ColorToken::textMuted);
    footnote->setObjectName(QStringLiteral("settingsFootnote"));
    localize([footnote](const QString &t) { footnote->setText(t); },
             QStringLiteral("Настройки сохраняются автоматически и применяются к новым конвертациям."));
    footnoteLayout->addWidget(footnote);
    columnLayout->addWidget(footnoteBox);
    // When the viewport is taller than the cards, this stretch keeps them at the top.
    columnLayout->addStretch(1);

    // Called last, once the content's layout is complete.
    m_scroll->setWidget(content);
    // The content shows the screen's background (setWidget turns filling on).
    content->setAutoFillBackground(false);

    onLanguageChange(this, [this] { retranslate(); });
    connect(&m_settings, &AppSettings::changed, this, &SettingsView::refreshSettings);
    connect(&m_model, &SettingsModel::autoImportChanged, this, &SettingsView::refreshAutoImport);
    retranslate();
    refreshSettings();
    refreshAutoImport();
}

void SettingsView::localize(std::function<void(const QString &)> set, const QString &key)
{
    set(m_loc[key]);
    // Each entry stays for the whole life of the view, and every retranslate sets its text again.
    m_localized.append({std::move(set), key});
}

// Builds a caption, a 10 px gap and a rounded panel with the rows. A divider goes in front of each
// row after the first, so n rows give n − 1 dividers; for example, the library card's two rows
// give one divider, which is also appended to dividers when that list is given.
QWidget *SettingsView::settingsCard(const QString &titleKey, const QList<QWidget *> &rows, QList<QWidget *> *dividers)
{
    auto *card = new QWidget;
    auto *layout = new QVBoxLayout(card);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto *caption = new SectionLabel;
    localize([caption](const QString &t) { caption->setText(t); }, titleKey);
    layout->addWidget(caption);
    layout->addSpacing(10);
    auto *panel = new Panel(Theme::Layout::cardRadius);
    auto *panelLayout = new QVBoxLayout(panel);
    panelLayout->setContentsMargins(16, 16, 16, 16);
    panelLayout->setSpacing(12);
    for (qsizetype i = 0; i < rows.size(); ++i) {
        if (i > 0) {
            auto *divider = new Divider(Theme::ColorToken::borderSubtle, panel);
            panelLayout->addWidget(divider);
            if (dividers)
                dividers->append(divider);
        }
        panelLayout->addWidget(rows[i]);
    }
    layout->addWidget(panel);
    return card;
}

// A row is a title and a subtitle stacked on the left, with the trailing control on the right. The
// subtitle TextBlock is created even when subtitleKey is empty, so subtitleOut can hand it to a
// caller that writes its own text into it.
QWidget *SettingsView::settingRow(const QString &titleKey, const QString &subtitleKey, QWidget *trailing,
                                  TextBlock **subtitleOut)
{
    auto *row = new QWidget;
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(16);

    auto *texts = new QWidget(row);
    auto *textLayout = new QVBoxLayout(texts);
    textLayout->setContentsMargins(0, 0, 0, 0);
    textLayout->setSpacing(2);
    auto *title = new TextBlock(13.5, QFont::DemiBold, Theme::ColorToken::textPrimary, texts);
    title->setObjectName(QStringLiteral("settingTitle"));
    localize([title](const QString &t) { title->setText(t); }, titleKey);
    auto *subtitle = new TextBlock(11.5, QFont::Normal, Theme::ColorToken::textMuted, texts);
    subtitle->setObjectName(QStringLiteral("settingSubtitle"));
    if (!subtitleKey.isEmpty())
        localize([subtitle](const QString &t) { subtitle->setText(t); }, subtitleKey);
    if (subtitleOut)
        *subtitleOut = subtitle;
    textLayout->addWidget(title);
    textLayout->addWidget(subtitle);
    layout->addWidget(texts, 0, Qt::AlignVCenter);

    // At least 12 wide and growing, so the trailing control is pushed to the row's right edge.
    layout->addSpacerItem(new QSpacerItem(12, 0, QSizePolicy::MinimumExpanding, QSizePolicy::Minimum));
    // The control moves into the row, whoever created it.
    trailing->setParent(row);
    layout->addWidget(trailing, 0, Qt::AlignVCenter);
    return row;
}

// A null box gives a plain QComboBox, while the bitrate picker passes in its own subclass. Every
// picker gets the same width and font, and with Qt::TabFocus it takes focus only by Tab, not by a
// click.
QComboBox *SettingsView::picker(QComboBox *box)
{
    if (!box)
        box = new QComboBox;
    box->setFixedWidth(kPickerWidth);
    box->setFont(Theme::font(13, QFont::Normal));
    box->setFocusPolicy(Qt::TabFocus);
    return box;
}

ToggleSwitch *SettingsView::boundSwitch(std::function<void(bool)> write)
{
    auto *toggle = new ToggleSwitch;
    // After the write, refreshSettings reads the stored values back, so the switch shows the value
    // the settings kept.
    connect(toggle, &ToggleSwitch::toggleRequested, this, [this, write = std::move(write)](bool on) {
        write(on);
        refreshSettings();
    });
    return toggle;
}

void SettingsView::retranslate()
{
    // Every text registered through localize is set again from its key.
    for (const Localized &l : m_localized)
        l.set(m_loc[l.key]);
    QStringList segments;
    for (const QString &key : kThemeKeys)
        segments << m_loc[key];
    // The segment labels are rebuilt in kThemeKeys order each time.
    m_theme->setLabels(segments);
    const auto &rates = allSampleRates();
    for (size_t i = 0; i < rates.size(); ++i)
        m_sampleRate->setItemText(int(i), sampleRateLabel(rates[i], m_loc));
    const auto &layouts = allChannelLayouts();
    for (size_t i = 0; i < layouts.size(); ++i)
        m_channels->setItemText(int(i), channelLabel(layouts[i], m_loc));
    // Re-applies the current cache state, so the cache button's label is looked up in the new
    // language.
    setCacheCleared(m_cacheCleared);
}

void SettingsView::refreshSettings()
{
    // The five pickers' signals are held while their indices are set from the stored values, and
    // released when the function returns. The switches and the theme control are not blocked.
    const QSignalBlocker b1(m_format), b2(m_bitrate), b3(m_sampleRate), b4(m_channels), b5(m_parallelism);
    const ConversionSettings::OutputFormat format = m_settings.defaultOutputFormat();
    // -1 when the stored format is not in allOutputFormats, which leaves the picker with no
    // selection.
    m_format->setCurrentIndex(indexIn(allOutputFormats(), format));
    // A stored value that is none of the options leaves its picker without a selection.
    m_bitrate->setCurrentIndex(int(AppSettings::bitrateOptions().indexOf(m_settings.mp3BitrateKbps())));
    const bool bitrateEnabled = bitratePickerEnabled(format);
    m_bitrate->setEnabled(bitrateEnabled);
    // Opacity 1.0 when the picker applies and 0.5 when it does not; this opacity is the only
    // visible sign of its disabled state.
    m_bitrateOpacity->setOpacity(bitrateEnabled ? 1.0 : 0.5);
    m_preserveMetadata->setOn(m_settings.preserveMetadata());
    m_preserveArtwork->setOn(m_settings.preserveArtwork());
    m_preserveFolderStructure->setOn(m_settings.preserveFolderStructure());
    m_sampleRate->setCurrentIndex(indexIn(allSampleRates(), m_settings.defaultSampleRate()));
    m_channels->setCurrentIndex(indexIn(allChannelLayouts(), m_settings.defaultChannels()));
    m_parallelism->setCurrentIndex(
        int(AppSettings::parallelismOptions().indexOf(m_settings.maxParallelConversions())));
    m_theme->setSelectedIndex(indexIn(allAppearanceModes(), m_settings.appearance()));
}

void SettingsView::refreshAutoImport()
{
    m_autoImportSwitch->setOn(m_model.autoImportEnabled());
    const std::optional<QUrl> folder = m_model.autoImportFolderURL();
    // The folder row and its divider show only once a folder is known. Switching auto-import off
    // keeps the folder, so the row stays visible.
    m_folderRow->setVisible(folder.has_value());
    if (m_folderDivider)
        m_folderDivider->setVisible(folder.has_value());
    m_folderPath->setText(folder ? displayPath(*folder) : QString());
}

// Either 1.0 or 0.5, as set by the last refreshSettings.
qreal SettingsView::bitratePickerOpacity() const
{
    return m_bitrateOpacity->opacity();
}

void SettingsView::clearCache()
{
    // Empties the row caches, then cross-fades the button to its confirmation over 150 ms. After
    // cacheConfirmationMs it fades back over 200 ms.
    RowContentCache::clear();
    setCacheCleared(true, 150);
    // Every press schedules its own reset; the earliest one ends the confirmation. Bound to the
    // screen, so a reset due after the screen is gone does nothing.
    QTimer::singleShot(cacheConfirmationMs, this, [this] { setCacheCleared(false, 200); });
}

void SettingsView::setCacheCleared(bool cleared, int fadeMs)
{
    // Stored so that retranslate can redraw the button in its current state.
    m_cacheCleared = cleared;
    m_cacheButton->crossFadeTo(cleared ? QStringLiteral("checkmark") : QStringLiteral("trash"),
                               m_loc[cleared ? QStringLiteral("Кеш очищен") : QStringLiteral("Очистить кеш")], fadeMs);
    // The icon and label change, and the button's preferred width can change with them.
    m_cacheButton->updateGeometry();
}

void SettingsView::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    // The scroll viewport and the content do not fill their backgrounds, so this colour is what
    // shows behind the cards.
    p.fillRect(rect(), Theme::Colors::bgPrimary());
}

} // namespace qv
