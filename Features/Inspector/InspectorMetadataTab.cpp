/*
 * Builds the Metadata tab's form and binds each field to one member of the view model's draft. A
 * user edit travels from the line edit's textEdited signal through MetadataField::edited to write.
 * write merges the edit with boundFieldWrite and sets the whole draft back. Each draft change runs
 * refreshDraft, which pushes every member into its field and then updates Save. The Save button's
 * enabled state and opacity follow saveButtonState and are refreshed on draft, busy and language
 * changes.
 */
#include "Features/Inspector/InspectorMetadataTab.h"

#include "UI/Appearance.h"
#include "Features/Inspector/ArtworkWell.h"
#include "Features/Inspector/InspectorView.h"
#include "Platform/Text.h"
#include "UI/ChangeEvents.h"
#include "UI/Controls.h"
#include "Core/Localization/Localization.h"
#include "UI/Theme.h"

#include <QFontMetricsF>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QVBoxLayout>

#include <cmath>

namespace qv {

namespace {

constexpr qreal kCaptionSize = 9;
constexpr qreal kCaptionGap = 5;
constexpr int kFieldPadH = 10;
constexpr int kFieldPadV = 8;

const QString kSaveKey = QStringLiteral("Сохранить метаданные");
const QString kSavingKey = QStringLiteral("Сохранение…");
const QString kCaptionKey = QStringLiteral("В файл записываются только изменённые поля.");

// Rounded up so that the constructor's layout margin and frameRect agree on a caption band of
// whole pixels.
qreal captionHeight()
{
    return std::ceil(QFontMetricsF(Theme::font(kCaptionSize, QFont::DemiBold)).height());
}

} // namespace

// Example: with current {unmarked, "Blue"}, writing "Blue" again stays unmarked and writing
// "Blues" marks it. Writing "Blue" back after that stays marked, because written carries the flag
// last shown.
MetadataEditField boundFieldWrite(const MetadataEditField &current, const MetadataEditField &written)
{
    MetadataEditField stored;
    stored.isEnabled = written.isEnabled || !canonicallyEqual(written.value, current.value);
    stored.value = written.value;
    return stored;
}

// Opacity follows only hasChanges: while a save runs with changes, the button is disabled but
// stays at 1.0; without changes it is disabled at 0.5.
SaveButtonState saveButtonState(bool hasChanges, bool isApplying)
{
    return SaveButtonState{hasChanges && !isApplying, hasChanges ? 1.0 : 0.5};
}

// ---- MetadataField ----

MetadataField::MetadataField(const QString &label, bool compact, QWidget *parent)
    : QWidget(parent), m_label(label), m_compact(compact)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto *column = new QVBoxLayout(this);
    // The top margin is the caption band plus the gap plus the padding, so the line edit sits
    // inside the frame that frameRect paints: a 12-pixel caption gives 12 + 5 + 8 = 25.
    column->setContentsMargins(kFieldPadH, int(captionHeight() + kCaptionGap) + kFieldPadV, kFieldPadH, kFieldPadV);
    m_edit = new QLineEdit(this);
    makePlainLineEdit(m_edit, 13);
    // "—" for the short fields of a shared row, nothing for the others.
    if (m_compact)
        m_edit->setPlaceholderText(QStringLiteral("\u2014"));
    column->addWidget(m_edit);
    // textEdited fires only for the user's typing, not for setText in display, so showing the
    // draft never writes back into it.
    connect(m_edit, &QLineEdit::textEdited, this, [this](const QString &text) {
        // The written field keeps the flag from the last display; boundFieldWrite decides whether
        // to mark it.
        MetadataEditField written = m_field;
        written.value = text;
        emit edited(written);
    });
}

void MetadataField::setLabel(const QString &label)
{
    m_label = label;
    update();
}

void MetadataField::display(const MetadataEditField &field)
{
    // Compared before m_field is replaced; only a flag change alters what is painted here, since
    // the line edit repaints its own text.
    const bool markChanged = m_field.isEnabled != field.isEnabled;
    m_field = field;
    // Only a text that differs is set: while the user types, the draft holds what the field
    // shows, so the cursor and the selection stay where they are.
    if (m_edit->text() != field.value)
        m_edit->setText(field.value);
    if (markChanged)
        update();
}

QRectF MetadataField::frameRect() const
{
    const qreal top = captionHeight() + kCaptionGap;
    return QRectF(0, top, width(), height() - top);
}

void MetadataField::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool marked = m_field.isEnabled;
    const QFont captionFont = Theme::font(kCaptionSize, QFont::DemiBold);
    const QFontMetricsF fm(captionFont);
    const qreal ch = captionHeight();
    const QString caption = m_label.toUpper();
    const qreal captionWidth = std::min<qreal>(fm.horizontalAdvance(caption), width());
    p.setFont(captionFont);
    p.setPen(marked ? Theme::Colors::accentBright() : Theme::Colors::textMuted());
    p.drawText(QRectF(0, 0, captionWidth + 1, ch), Qt::AlignLeft | Qt::AlignVCenter,
               fm.elidedText(caption, Qt::ElideRight, width()));
    if (marked) {
        p.setPen(Qt::NoPen);
        p.setBrush(Theme::Colors::accentBright());
        // The 4-pixel dot sits 5 pixels after the caption text, centred vertically in the caption
        // band.
        p.drawEllipse(QRectF(captionWidth + 5, (ch - 4) / 2, 4, 4));
    }
    const QRectF frame = frameRect();
    const qreal radius = Theme::Layout::buttonRadius;
    p.fillPath(Theme::roundedRect(frame, radius), Theme::Colors::bgBase());
    Theme::hairline(p, frame, radius,
                    marked ? Theme::withOpacity(Theme::Colors::accentPrimary(), 0.55) : Theme::Colors::border());
}

// ---- InspectorMetadataTab ----

InspectorMetadataTab::InspectorMetadataTab(AppViewModel &model, Localization &loc, QWidget *parent)
    : QWidget(parent), m_model(model), m_loc(loc)
{
    setObjectName(QStringLiteral("inspectorMetadataTab"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(18);

    m_well = new ArtworkWell(m_model, m_loc, this);
    column->addWidget(m_well);

    auto *list = new QVBoxLayout;
    list->setSpacing(12);
    // Each field gets stretch 1, so fields sharing a row split it equally. The row records the
    // member plus either a key to translate or a literal shown as it is.
    auto add = [this](QBoxLayout *into, FieldMember member, const char16_t *key, const char16_t *literal,
                      bool compact) {
        auto *field = new MetadataField(QString(), compact, this);
        into->addWidget(field, 1);
        m_rows.append(Row{member, field, key, literal});
        // The member is captured here, so each field writes only its own member.
        connect(field, &MetadataField::edited, this,
                [this, member](const MetadataEditField &written) { write(member, written); });
    };
    auto shared = [list] {
        auto *row = new QHBoxLayout;
        row->setSpacing(10);
        list->addLayout(row);
        return row;
    };
    using D = MetadataEditDraft;
    add(list, &D::title, u"Название", nullptr, false);
    add(list, &D::artist, u"Артист", nullptr, false);
    add(list, &D::album, u"Альбом", nullptr, false);
    add(list, &D::albumArtist, u"Артист альбома", nullptr, false);
    add(list, &D::genre, u"Жанр", nullptr, false);
    QHBoxLayout *numbers = shared();
    add(numbers, &D::year, u"Год", nullptr, true);
    add(numbers, &D::trackNumber, u"Трек", nullptr, true);
    add(numbers, &D::discNumber, u"Диск", nullptr, true);
    QHBoxLayout *tempo = shared();
    // BPM, Key and ISRC are literals and are never looked up.
    add(tempo, &D::bpmTag, nullptr, u"BPM", true);
    add(tempo, &D::initialKey, nullptr, u"Key", true);
    add(list, &D::composer, u"Композитор", nullptr, false);
    add(list, &D::grouping, u"Группировка", nullptr, false);
    add(list, &D::publisher, u"Лейбл", nullptr, false);
    add(list, &D::comments, u"Комментарий", nullptr, false);
    add(list, &D::isrc, nullptr, u"ISRC", false);
    add(list, &D::copyright, u"Копирайт", nullptr, false);
    column->addLayout(list);

    auto *saveBlock = new QVBoxLayout;
    saveBlock->setSpacing(10);
    m_caption = new InspectorText(Theme::font(10, QFont::Normal), Theme::ColorToken::textMuted, this);
    m_caption->setAlignment(Qt::AlignHCenter);
    saveBlock->addWidget(m_caption);
    m_save = new StyledButton(ButtonKind::accent, {}, this);
    m_save->setObjectName(QStringLiteral("inspectorSaveButton"));
    m_save->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_saveOpacity = new QGraphicsOpacityEffect(m_save);
    m_save->setGraphicsEffect(m_saveOpacity);
    saveBlock->addWidget(m_save);
    column->addLayout(saveBlock);

    // The state is checked again at click time rather than relying on the enabled flag from the
    // last refresh; saveRequested goes out before the apply call.
    connect(m_save, &QAbstractButton::clicked, this, [this] {
        if (saveButtonState(m_model.metadataEditDraft().hasChanges(), m_model.isApplyingMetadataEdits()).enabled) {
            emit saveRequested();
            m_model.applyMetadataEditDraft();
        }
    });
    connect(&m_model, &AppViewModel::metadataEditDraftChanged, this, &InspectorMetadataTab::refreshDraft);
    // Busy changes affect only the button, not the fields.
    connect(&m_model, &AppViewModel::busyChanged, this, &InspectorMetadataTab::refreshSave);
    onLanguageChange(this, [this] { retranslate(); });

    retranslate();
    // retranslate runs first so the labels exist before the draft is shown.
    refreshDraft();
}

// Only one member is replaced, and the rest of the draft is taken from the model as it is now, so
// edits in other fields are kept.
void InspectorMetadataTab::write(FieldMember member, const MetadataEditField &written)
{
    MetadataEditDraft draft = m_model.metadataEditDraft();
    draft.*member = boundFieldWrite(draft.*member, written);
    m_model.setMetadataEditDraft(draft);
}

void InspectorMetadataTab::refreshDraft()
{
    const MetadataEditDraft &draft = m_model.metadataEditDraft();
    // Every field is refreshed on any draft change, including the field that just wrote.
    for (const Row &row : std::as_const(m_rows))
        row.field->display(draft.*row.member);
    refreshSave();
}

void InspectorMetadataTab::refreshSave()
{
    const bool applying = m_model.isApplyingMetadataEdits();
    const SaveButtonState state = saveButtonState(m_model.metadataEditDraft().hasChanges(), applying);
    m_save->setEnabled(state.enabled);
    m_saveOpacity->setOpacity(state.opacity);
    m_save->setText(m_loc.text(applying ? kSavingKey : kSaveKey));
}

void InspectorMetadataTab::retranslate()
{
    for (const Row &row : std::as_const(m_rows))
        row.field->setLabel(row.key ? m_loc.text(QString::fromUtf16(row.key)) : QString::fromUtf16(row.literal));
    m_caption->setText(m_loc.text(kCaptionKey));
    // Calling refreshSave also sets the button label in the new language.
    refreshSave();
}

// A linear search over the sixteen rows; returns nullptr for a member that no row binds.
MetadataField *InspectorMetadataTab::field(FieldMember member) const
{
    for (const Row &row : m_rows) {
        if (row.member == member)
            return row.field;
    }
    return nullptr;
}

QList<MetadataField *> InspectorMetadataTab::fields() const
{
    QList<MetadataField *> out;
    for (const Row &row : m_rows)
        out << row.field;
    return out;
}

qreal InspectorMetadataTab::saveButtonOpacity() const
{
    return m_saveOpacity->opacity();
}

} // namespace qv
