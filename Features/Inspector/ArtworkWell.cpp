/*
 * Shows the artwork a metadata save would leave and turns drops and clicks on it into draft
 * changes. The constructor builds a fixed-height frame and the Replace and Remove buttons, and
 * runs refreshArtwork on every draft, library and selection change. refreshArtwork builds an
 * ArtworkKey and, only when it differs from the last one, asks m_cover to decode a new picture,
 * which lands in m_artwork and triggers a repaint. All paint, drag, drop and mouse events for the
 * frame go through eventFilter. A drop reads its bytes through RowContentService and writes them
 * to the draft only if no later drop or selection change came first.
 */
#include "Features/Inspector/ArtworkWell.h"

#include "UI/Appearance.h"
#include "Core/Services/ArtworkImageCheck.h"
#include "UI/ChangeEvents.h"
#include "UI/Controls.h"
#include "UI/Icons.h"
#include "Core/Localization/Localization.h"
#include "UI/RowContentCache.h"
#include "UI/Theme.h"

#include <QBuffer>
#include <QDateTime>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace qv {

// What the well shows is decoded again only when one of these changed.
struct ArtworkWell::ArtworkKey {
    ArtworkEditMode mode = ArtworkEditMode::unchanged;
    QByteArray data;
    QString path;
    QDateTime modified;
    // Stays -1 when no path was found or the file does not exist, so a missing file and an empty
    // file of size 0 give different keys.
    qint64 size = -1;

    bool operator==(const ArtworkKey &) const = default;
};

namespace {

// Also the height used for the decode target in refreshArtwork.
constexpr int kWellHeight = 180;
constexpr qreal kWellRadius = 8;

const QString kRemovedKey = QStringLiteral("Обложка удалена");
const QString kPromptKey = QStringLiteral("Перетащите или нажмите «Заменить»");

} // namespace

// Returns kind none for a null mime object, and for an empty URL list with no usable image; an
// image object wins over URLs when both are offered.
ArtworkDropSource artworkDropSource(const QMimeData *mime)
{
    ArtworkDropSource source;
    if (!mime)
        return source;
    if (mime->hasImage()) {
        const QImage image = qvariant_cast<QImage>(mime->imageData());
        if (!image.isNull()) {
            source.kind = ArtworkDropSource::Kind::image;
            source.image = image;
            return source;
        }
    }
    // An image payload that decodes to a null image falls through to here, so the same drag can
    // still count through its file URL.
    const QList<QUrl> urls = mime->urls();
    // Only the first item counts; a remote address is never fetched.
    if (!urls.isEmpty() && urls.first().isLocalFile() && !urls.first().toLocalFile().isEmpty()) {
        source.kind = ArtworkDropSource::Kind::localFile;
        source.path = urls.first().toLocalFile();
    }
    return source;
}

// Gives bytes only after the acceptability check; every failure, encoding errors included, returns
// an empty array, which loadDroppedImage treats as a failed drop.
QByteArray artworkDropBytes(const ArtworkDropSource &source)
{
    switch (source.kind) {
    case ArtworkDropSource::Kind::none:
        return {};
    case ArtworkDropSource::Kind::image: {
        QByteArray png;
        QBuffer buffer(&png);
        // Encodes into memory; a buffer that fails to open and a failed PNG save both end in an
        // empty result.
        if (!buffer.open(QIODevice::WriteOnly) || !source.image.save(&buffer, "PNG"))
            return {};
        buffer.close();
        return isAcceptableArtworkData(png) ? png : QByteArray();
    }
    case ArtworkDropSource::Kind::localFile:
        return readAcceptableArtworkFile(source.path);
    }
    // Reached only with a kind value outside the enum.
    return {};
}

ArtworkWell::ArtworkWell(AppViewModel &model, Localization &loc, QWidget *parent)
    : QWidget(parent), m_model(model), m_loc(loc)
{
    setObjectName(QStringLiteral("artworkWell"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);

    m_well = new QWidget(this);
    m_well->setObjectName(QStringLiteral("artworkWellFrame"));
    m_well->setFixedHeight(kWellHeight);
    m_well->setAcceptDrops(true);
    // The frame draws nothing itself: its painting, drags and mouse presses are all handled in
    // this widget's eventFilter.
    m_well->installEventFilter(this);
    column->addWidget(m_well);

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    m_replace = new StyledButton(ButtonKind::ghost, {}, this);
    m_replace->setObjectName(QStringLiteral("artworkReplaceButton"));
    m_replace->setSymbol(QStringLiteral("square.and.arrow.down"));
    // An ignored horizontal policy combined with equal stretch below splits the row in half,
    // however long each label is.
    m_replace->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    m_remove = new StyledButton(ButtonKind::destructiveGhost, {}, this);
    m_remove->setObjectName(QStringLiteral("artworkRemoveButton"));
    m_remove->setSymbol(QStringLiteral("trash"));
    m_remove->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    // The well's two buttons carry a smaller label than the styles' own.
    m_replace->setLabelSize(11);
    m_remove->setLabelSize(11);
    buttons->addWidget(m_replace, 1);
    buttons->addWidget(m_remove, 1);
    column->addLayout(buttons);

    // Replace only raises the importer flag on the model; the draft changes later, when an image
    // arrives.
    connect(m_replace, &QAbstractButton::clicked, this, [this] { m_model.setArtworkImporterPresented(true); });
    connect(m_remove, &QAbstractButton::clicked, this, [this] {
        MetadataEditDraft draft = m_model.metadataEditDraft();
        draft.artworkData.reset();
        m_model.setMetadataEditDraft(draft);
        // The draft is read back before the second write, so setting the mode builds on whatever
        // the model stored after the data was cleared.
        draft = m_model.metadataEditDraft();
        draft.artworkMode = ArtworkEditMode::remove;
        m_model.setMetadataEditDraft(draft);
    });
    // Any of these three signals can change what the well should show; the key check in
    // refreshArtwork makes repeated calls cheap.
    connect(&m_model, &AppViewModel::metadataEditDraftChanged, this, &ArtworkWell::refreshArtwork);
    connect(&m_model, &AppViewModel::libraryChanged, this, &ArtworkWell::refreshArtwork);
    connect(&m_model, &AppViewModel::selectionChanged, this, &ArtworkWell::refreshArtwork);
    onLanguageChange(this, [this] { retranslate(); });
    // The labels are set before the first refresh; the prompt itself is read from promptText at
    // paint time.
    retranslate();
    refreshArtwork();
}

ArtworkWell::~ArtworkWell() = default;

// Read at every paint, so a switch to remove mode changes the prompt on the next repaint without
// any retranslate.
QString ArtworkWell::promptText() const
{
    return m_loc.text(m_model.metadataEditDraft().artworkMode == ArtworkEditMode::remove ? kRemovedKey : kPromptKey);
}

void ArtworkWell::retranslate()
{
    m_replace->setText(m_loc.text(QStringLiteral("Заменить")));
    m_remove->setText(m_loc.text(QStringLiteral("Удалить")));
    // The prompt is painted rather than held by a label, so a language change needs a repaint.
    m_well->update();
}

// Works out which picture belongs in the well: the draft's new bytes in replace mode, else the
// first selected track's local artwork file. It starts decoding only when that choice differs from
// the last key.
void ArtworkWell::refreshArtwork()
{
    const MetadataEditDraft &draft = m_model.metadataEditDraft();
    ArtworkKey key;
    key.mode = draft.artworkMode;
    // Replace mode without bytes falls through to the track's file below, the same as unchanged
    // mode.
    if (draft.artworkMode == ArtworkEditMode::replace && draft.artworkData) {
        key.data = *draft.artworkData;
    } else if (draft.artworkMode != ArtworkEditMode::remove) {
        // Only the first selected row is looked at, and only when its artwork location is a local
        // file; anything else leaves the path empty and the prompt shown.
        const LibraryRows selected = m_model.selectedAudioFiles();
        if (!selected.isEmpty() && selected.first().metadata.artworkLocation &&
            selected.first().metadata.artworkLocation->isLocalFile()) {
            key.path = selected.first().metadata.artworkLocation->toLocalFile();
            // The artwork cache keeps a track's file name across saves: its date and size tell
            // a new picture apart.
            const QFileInfo info(key.path);
            key.modified = info.lastModified();
            key.size = info.exists() ? info.size() : -1;
        }
    }
    // The first call has no key yet and always goes on. An equal key keeps the current picture, as
    // with a library change that touched neither the file's date nor its size.
    if (m_artworkKey && *m_artworkKey == key)
        return;
    // The key is stored before decoding starts, so a repeated signal while the decode is still
    // running does not start a second request.
    m_artworkKey = std::make_unique<ArtworkKey>(key);
    m_cover.drop();
    // Another picture: the prompt shows until it is decoded. New bytes are taken as stored, a
    // track's file upright.
    m_artwork = QImage();
    m_well->update();
    // Remove mode, or having neither bytes nor a local file, returns below with m_artwork null, so
    // the prompt is painted.
    CoverSource source;
    if (key.mode == ArtworkEditMode::replace && !key.data.isEmpty())
        source = CoverSource::ofData(key.data, false);
    else if (!key.path.isEmpty())
        source = CoverSource::ofFile(QUrl::fromLocalFile(key.path));
    else
        return;
    // The well is at most the inspector column wide.
    const QSize fill = (QSizeF(Theme::Layout::inspectorWidth, kWellHeight) * devicePixelRatioF()).toSize();
    // The callback replaces the picture and repaints; the requested fill is 360 pixels high at a
    // pixel ratio of 2.
    m_cover.request(source, fill, this, [this](const QImage &image) {
        m_artwork = image;
        m_well->update();
    });
}

// Repaints only when the flag actually flips.
void ArtworkWell::setTargeted(bool targeted)
{
    if (m_targeted == targeted)
        return;
    m_targeted = targeted;
    m_well->update();
}

// Returns true as soon as the read has started; the outcome arrives later through dropFinished.
bool ArtworkWell::loadDroppedImage(const QMimeData *mime)
{
    ArtworkDropSource source = artworkDropSource(mime);
    if (source.kind == ArtworkDropSource::Kind::none)
        return false;
    // The generation and selection are captured now and compared again when the bytes come back.
    const quint64 generation = ++m_dropGeneration;
    const QSet<QUuid> selection = m_model.selectedAudioFileIDs();
    // The first job only calls artworkDropBytes on the moved source and touches no widget state;
    // everything that reads the model is in the second callback.
    RowContentService::shared().runThenDeliver<QByteArray>(
        [source = std::move(source)] { return artworkDropBytes(source); }, this,
        [this, generation, selection](const QByteArray &bytes) {
            // A later drop, or a draft built for another selection, makes this read stale.
            if (bytes.isEmpty() || generation != m_dropGeneration || selection != m_model.selectedAudioFileIDs()) {
                // An empty read also reports false, and each path through this callback emits
                // dropFinished exactly once.
                emit dropFinished(false);
                return;
            }
            MetadataEditDraft draft = m_model.metadataEditDraft();
            draft.artworkData = bytes;
            m_model.setMetadataEditDraft(draft);
            // The same two-step write as Remove: the data first, then the mode on the draft read
            // back.
            draft = m_model.metadataEditDraft();
            draft.artworkMode = ArtworkEditMode::replace;
            m_model.setMetadataEditDraft(draft);
            emit dropFinished(true);
        });
    return true;
}

// Events for any other object go to the base class; for the frame, every event type handled below
// is consumed by returning true.
bool ArtworkWell::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != m_well)
        return QWidget::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::Paint:
        paintWell();
        // Returning true means the frame's own paintEvent never runs; paintWell draws everything.
        return true;
    case QEvent::DragEnter: {
        auto *drag = static_cast<QDragEnterEvent *>(event);
        if (artworkDropSource(drag->mimeData()).kind == ArtworkDropSource::Kind::none) {
            drag->ignore();
        } else {
            drag->acceptProposedAction();
            setTargeted(true);
        }
        return true;
    }
    case QEvent::DragMove: {
        auto *drag = static_cast<QDragMoveEvent *>(event);
        // Move events are accepted only after DragEnter found a usable source and set the flag.
        if (m_targeted)
            drag->acceptProposedAction();
        else
            drag->ignore();
        return true;
    }
    case QEvent::DragLeave:
        setTargeted(false);
        return true;
    case QEvent::Drop: {
        auto *drop = static_cast<QDropEvent *>(event);
        // The highlight ends before the read starts, whether or not the drop is taken.
        setTargeted(false);
        if (loadDroppedImage(drop->mimeData()))
            drop->acceptProposedAction();
        else
            drop->ignore();
        return true;
    }
    case QEvent::MouseButtonPress: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        // A press with any other button clears the flag, so a right press followed by a left
        // release is not a click.
        m_pressed = mouse->button() == Qt::LeftButton;
        return true;
    }
    case QEvent::MouseButtonRelease: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        // A click needs a left press and a left release inside the frame; dragging out before the
        // release cancels it.
        const bool click = m_pressed && mouse->button() == Qt::LeftButton && m_well->rect().contains(mouse->position().toPoint());
        m_pressed = false;
        if (click)
            m_model.setArtworkImporterPresented(true);
        return true;
    }
    default:
        return QWidget::eventFilter(watched, event);
    }
}

// Fills the rounded frame, then draws either the picture or the prompt, and draws the outline last
// so it lies on top of the picture.
void ArtworkWell::paintWell()
{
    QPainter p(m_well);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF bounds = m_well->rect();
    const QPainterPath shape = Theme::roundedRect(bounds, kWellRadius);
    p.fillPath(shape, Theme::Colors::bgPrimary());

    if (!m_artwork.isNull()) {
        p.save();
        p.setClipPath(shape);
        // The picture covers the frame, centred, and the rounded shape clips the overflow: a 400
        // by 400 picture in a 300 by 180 frame scales to 300 by 300 and is drawn from y = -60.
        const QSizeF scaled = QSizeF(m_artwork.size()).scaled(bounds.size(), Qt::KeepAspectRatioByExpanding);
        p.drawImage(QRectF(QPointF((bounds.width() - scaled.width()) / 2, (bounds.height() - scaled.height()) / 2),
                           scaled),
                    m_artwork);
        p.restore();
    } else {
        const QColor color = Theme::Colors::textMuted();
        const QRectF inner = bounds.adjusted(12, 12, -12, -12);
        const QFont font = Theme::font(10, QFont::Normal);
        const QFontMetricsF fm(font);
        const QString text = promptText();
        const QRectF textBounds =
            fm.boundingRect(QRectF(0, 0, inner.width(), 1000), Qt::AlignHCenter | Qt::TextWordWrap, text);
        // The icon row is 1.15 times the 26-point symbol, about 29.9 high.
        const qreal symbolHeight = 26 * 1.15;
        const qreal total = symbolHeight + 6 + textBounds.height();
        // The icon, the 6-pixel gap and the wrapped text are centred together in the 12-inset
        // area: with an inner height of 156 and text 26 high, the total is 61.9 and top is 12 +
        // 47.05 = 59.05.
        const qreal top = inner.top() + (inner.height() - total) / 2;
        Icons::draw(p, QRectF(inner.left(), top, inner.width(), symbolHeight), QStringLiteral("photo.on.rectangle.angled"),
                    26, color);
        p.setFont(font);
        p.setPen(color);
        p.drawText(QRectF(inner.left(), top + symbolHeight + 6, inner.width(), textBounds.height()),
                   Qt::AlignHCenter | Qt::TextWordWrap, text);
    }

    // The outline inside the edge: accent hover at 2 while a drag hovers, else the border at 1;
    // dashed 4 on, 4 off while no picture is shown.
    const qreal width = m_targeted ? 2 : 1;
    QPen pen(m_targeted ? Theme::Colors::accentHover() : Theme::Colors::border(), width);
    pen.setCapStyle(Qt::FlatCap);
    pen.setJoinStyle(Qt::MiterJoin);
    pen.setMiterLimit(10);
    // Qt measures dash lengths in pen widths, so dividing by the width keeps each dash 4 pixels
    // long: width 2 gives {2, 2}.
    if (m_artwork.isNull())
        pen.setDashPattern({4 / width, 4 / width});
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    // Insetting by half the width keeps the whole stroke inside the frame, and the radius shrinks
    // by the same amount so it stays concentric with the fill.
    const qreal inset = width / 2;
    p.drawPath(Theme::roundedRect(bounds.adjusted(inset, inset, -inset, -inset), kWellRadius - inset));
}

} // namespace qv
