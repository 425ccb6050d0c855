/*
 * Builds the modal sheet that renames a library folder, either as an in-app alias or on disk,
 * along with the free functions that decide which rename button is enabled. The constructor builds
 * widgets only for a present, non-empty folder URL. Otherwise the sheet stays an empty strip whose
 * widget pointers are null, and every method checks them. Each keystroke re-evaluates
 * renameButtonsState through buttonsState and updateButtons, then re-emits the text. A click
 * re-checks the same rules in submit before calling the callback and accepting. retranslate
 * relabels everything and then calls fitSize, at construction and on each language change.
 */
#include "Features/Library/RenameFolderSheet.h"

#include "UI/Appearance.h"
#include "Platform/FileUrl.h"
#include "Platform/Text.h"
#include "UI/ChangeEvents.h"
#include "UI/Controls.h"
#include "UI/Icons.h"
#include "Core/Localization/Localization.h"
#include "UI/Theme.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace qv {

namespace {

// These keys go through m_loc.text on every retranslate, so a language change relabels the open
// sheet.
const QString kTitleKey = QStringLiteral("Переименовать папку");
const QString kNewNameKey = QStringLiteral("Новое имя");
const QString kCancelKey = QStringLiteral("Отмена");
const QString kInAppKey = QStringLiteral("В приложении");
const QString kOnDiskKey = QStringLiteral("Переименовать на диске");

// The base fixed width. fitSize only ever widens the sheet past it, never narrows it.
constexpr int kSheetWidth = 440;

// One line of text in a token colour, shortened at the end when it does not fit.
class TextLine : public QWidget {
public:
    // The height is fixed at the font's line height, rounded up. The Ignored horizontal policy
    // lets the layout give the line any width, so long text is elided rather than widening the
    // sheet.
    TextLine(QFont font, Theme::ColorToken color, QWidget *parent) : QWidget(parent), m_color(color)
    {
        setFont(font);
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        setFixedHeight(int(std::ceil(QFontMetricsF(font).height())));
    }
    void setText(const QString &text)
    {
        m_text = text;
        update();
    }
    QString text() const { return m_text; }
    // Recomputed on each call from the current width, so it reflects the last layout. Both
    // paintEvent and shownDisplayName read it.
    QString shownText() const
    {
        return QFontMetricsF(font()).elidedText(m_text, Qt::ElideRight, width());
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setPen(Theme::color(m_color));
        p.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, shownText());
    }

private:
    Theme::ColorToken m_color;
    QString m_text;
};

// The pencil on a faint accent tile.
class IconTile : public QWidget {
public:
    explicit IconTile(QWidget *parent) : QWidget(parent) { setFixedSize(38, 38); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.fillPath(Theme::roundedRect(rect(), 9), Theme::withOpacity(Theme::Colors::accentPrimary(), 0.14));
        Icons::draw(p, rect(), QStringLiteral("pencil"), 16, Theme::Colors::accentBright());
    }
};

// The field's ground: bgBase with a hairline border.
class FieldFrame : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.fillPath(Theme::roundedRect(rect(), Theme::Layout::buttonRadius), Theme::Colors::bgBase());
        Theme::hairline(p, rect(), Theme::Layout::buttonRadius, Theme::Colors::border());
    }
};

} // namespace

// A present alias wins even when it is empty, so an empty alias gives an empty display name rather
// than the path component.
QString folderDisplayName(const QUrl &folder, const std::optional<QString> &alias)
{
    return alias ? *alias : lastPathComponent(folder);
}

bool isValidOnDiskFolderName(const QString &name)
{
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    return !name.contains(QLatin1Char('/')) && !name.contains(QChar(u'\0'));
}

// Example: folder "Music" with alias "Rock". Typing "Music" gives inApp true (it differs from
// "Rock") and onDisk false (it equals the last component). Typing "Rock" gives inApp false and
// onDisk true.
RenameButtonsState renameButtonsState(const QString &newName, const QString &lastComponent,
                                      const std::optional<QString> &alias)
{
    if (newName.isEmpty())
        return {};
    const QString display = alias ? *alias : lastComponent;
    RenameButtonsState state;
    state.inApp = !canonicallyEqual(newName, display);
    // A name the rename on disk would refuse is not offered.
    state.onDisk = !canonicallyEqual(newName, lastComponent) && isValidOnDiskFolderName(newName);
    return state;
}

RenameFolderSheet::RenameFolderSheet(Localization &loc, std::optional<QUrl> folder, std::optional<QString> alias,
                                     const QString &newName, RenameFolder renameFolder, QWidget *parent)
    : QDialog(parent), m_loc(loc), m_folder(std::move(folder)), m_alias(std::move(alias)), m_initialName(newName),
      m_renameFolder(std::move(renameFolder))
{
    setObjectName(QStringLiteral("renameFolderSheet"));
    // WindowModal blocks input only to the parent's window hierarchy, not to the whole
    // application.
    setWindowModality(Qt::WindowModal);
    // An empty URL counts as no folder. It is reset, so folder() reports nullopt and buttonsState
    // returns both flags false.
    if (m_folder && !m_folder->isEmpty())
        build();
    else
        m_folder.reset();
    // This runs for the empty sheet too: it sets the window title, and fitSize gives the bare 440
    // by 48 strip.
    retranslate();
    onLanguageChange(this, [this] { retranslate(); });
}

void RenameFolderSheet::build()
{
    // The layout is installed on the dialog itself. fitSize uses the presence of layout() to tell
    // a built sheet from an empty one.
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(0);

    auto *header = new QHBoxLayout;
    header->setSpacing(11);
    header->addWidget(new IconTile(this), 0, Qt::AlignVCenter);
    auto *titles = new QVBoxLayout;
    titles->setSpacing(2);
    auto *title = new TextLine(Theme::font(15, QFont::Bold), Theme::ColorToken::textPrimary, this);
    title->setObjectName(QStringLiteral("renameTitle"));
    auto *name = new TextLine(Theme::font(12, QFont::Normal), Theme::ColorToken::textMuted, this);
    name->setObjectName(QStringLiteral("renameDisplayName"));
    // The header's display name is set once here and is not refreshed later.
    name->setText(displayName());
    titles->setContentsMargins(0, 0, 0, 0);
    titles->addWidget(title);
    titles->addWidget(name);
    header->addLayout(titles, 1);
    // Kept as QWidget pointers. retranslate and shownDisplayName cast them back to TextLine.
    m_titleLine = title;
    m_nameLine = name;
    column->addLayout(header);
    column->addSpacing(18);

    // Created with no text; retranslate fills it in right after build returns.
    m_caption = new SectionLabel({}, this);
    column->addWidget(m_caption);
    column->addSpacing(6);

    auto *frame = new FieldFrame(this);
    auto *frameLayout = new QHBoxLayout(frame);
    frameLayout->setContentsMargins(12, 10, 12, 10);
    m_field = new QLineEdit(frame);
    m_field->setObjectName(QStringLiteral("renameNameField"));
    makePlainLineEdit(m_field, 14);
    // Set before the textChanged connection below, so the initial name emits no newNameChanged.
    m_field->setText(m_initialName);
    frameLayout->addWidget(m_field);
    column->addWidget(frame);
    column->addSpacing(22);

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    m_cancel = new StyledButton(ButtonKind::ghost, {}, this);
    m_cancel->setObjectName(QStringLiteral("renameCancelButton"));
    m_inApp = new StyledButton(ButtonKind::ghost, {}, this);
    m_inApp->setObjectName(QStringLiteral("renameInAppButton"));
    m_onDisk = new StyledButton(ButtonKind::accent, {}, this);
    m_onDisk->setObjectName(QStringLiteral("renameOnDiskButton"));
    buttons->addWidget(m_cancel);
    buttons->addStretch(1);
    buttons->addWidget(m_inApp);
    buttons->addWidget(m_onDisk);
    column->addLayout(buttons);

    connect(m_cancel, &QAbstractButton::clicked, this, &QDialog::reject);
    connect(m_inApp, &QAbstractButton::clicked, this, [this] { submit(false); });
    connect(m_onDisk, &QAbstractButton::clicked, this, [this] { submit(true); });
    // The buttons are refreshed before the signal, so a slot that reads buttonsState sees the
    // state for this text.
    connect(m_field, &QLineEdit::textChanged, this, [this](const QString &text) {
        updateButtons();
        emit newNameChanged(text);
    });
    // The setText above ran before the connection existed, so the initial enable state is set
    // here.
    updateButtons();
}

QString RenameFolderSheet::newName() const
{
    // Before build, or on the empty sheet, the name lives only in m_initialName.
    return m_field ? m_field->text() : m_initialName;
}

void RenameFolderSheet::setNewName(const QString &name)
{
    if (m_field) {
        // Comparing first avoids a textChanged, and a newNameChanged back to the owner, when the
        // owner echoes the text it already holds.
        if (m_field->text() != name)
            m_field->setText(name);
    } else {
        m_initialName = name;
    }
}

QString RenameFolderSheet::displayName() const
{
    return m_folder ? folderDisplayName(*m_folder, m_alias) : QString();
}

QString RenameFolderSheet::shownDisplayName() const
{
    return m_nameLine ? static_cast<TextLine *>(m_nameLine)->shownText() : QString();
}

RenameButtonsState RenameFolderSheet::buttonsState() const
{
    if (!m_folder)
        return {};
    // The on-disk rule compares against the URL's last path component, not the display name.
    return renameButtonsState(newName(), lastPathComponent(*m_folder), m_alias);
}

void RenameFolderSheet::updateButtons()
{
    const RenameButtonsState state = buttonsState();
    if (m_inApp)
        m_inApp->setEnabled(state.inApp);
    if (m_onDisk)
        m_onDisk->setEnabled(state.onDisk);
}

void RenameFolderSheet::submit(bool onDisk)
{
    // The rules are checked again at the click: the name is read now.
    const RenameButtonsState state = buttonsState();
    // The rules are re-checked at the click, and a missing folder also stops the submit here.
    if (!m_folder || !(onDisk ? state.onDisk : state.inApp))
        return;
    // Folder and name are copied before the callback, because the callback may change or destroy
    // the sheet.
    const QUrl folder = *m_folder;
    const QString name = newName();
    // The QPointer turns null if the callback deletes the sheet; accept() runs only while the
    // sheet still exists.
    QPointer<RenameFolderSheet> self(this);
    if (m_renameFolder)
        m_renameFolder(folder, name, onDisk);
    if (self)
        accept();
}

void RenameFolderSheet::retranslate()
{
    const QString title = m_loc.text(kTitleKey);
    setWindowTitle(title);
    if (m_titleLine)
        static_cast<TextLine *>(m_titleLine)->setText(title);
    if (m_caption)
        m_caption->setText(m_loc.text(kNewNameKey));
    if (m_field)
        m_field->setPlaceholderText(m_loc.text(kNewNameKey));
    if (m_cancel)
        m_cancel->setText(m_loc.text(kCancelKey));
    if (m_inApp)
        m_inApp->setText(m_loc.text(kInAppKey));
    if (m_onDisk)
        m_onDisk->setText(m_loc.text(kOnDiskKey));
    // Label widths change with the language, so the size is recomputed after every relabel.
    fitSize();
}

void RenameFolderSheet::fitSize()
{
    // 440 wide: when the button row does not fit at the buttons' own padding (the Russian and
    // Spanish labels at 13 px), the buttons take the tight padding first; wider only if even
    // that would cut a label. The height follows the content, a bare strip when empty.
    if (!layout()) {
        // No layout means the empty sheet.
        setFixedSize(kSheetWidth, 48);
        return;
    }
    const QList<StyledButton *> buttons{m_cancel, m_inApp, m_onDisk};
    // Normal padding is restored first, so a language with shorter labels can leave the tight
    // padding again.
    for (StyledButton *button : buttons)
        if (button)
            button->setTight(false);
    // invalidate followed by activate recomputes the minimum size now, from the current texts and
    // padding, instead of at the next event-loop pass.
    layout()->invalidate();
    layout()->activate();
    // Example: if the row needs 470 px at normal padding, tight padding is tried. If that needs
    // 430, the width stays 440; if it still needs 455, the sheet becomes 455 wide.
    if (layout()->minimumSize().width() > kSheetWidth) {
        for (StyledButton *button : buttons)
            if (button)
                button->setTight(true);
        layout()->invalidate();
        layout()->activate();
    }
    setFixedWidth(std::max(kSheetWidth, layout()->minimumSize().width()));
    // Both dimensions are fixed, so the user cannot resize the sheet.
    setFixedHeight(layout()->sizeHint().height());
}

void RenameFolderSheet::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), Theme::Colors::bgSecondary());
}

} // namespace qv
