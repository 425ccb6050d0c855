#pragma once

#include "App/AppViewModel.h"
#include "UI/RowContentCache.h"

#include <QByteArray>
#include <QImage>
#include <QWidget>

#include <memory>

class QMimeData;

namespace qv {

class Localization;
class StyledButton;

// Where a drop on the artwork well takes its picture from: the first dropped item only, an
// image object before a file; only a local file counts.
struct ArtworkDropSource {
    enum class Kind { none, image, localFile };
    Kind kind = Kind::none;
    QImage image;
    QString path;
};
ArtworkDropSource artworkDropSource(const QMimeData *mime);

// The artwork bytes a drop gives, or an empty array when it gives none: an image object is
// encoded as PNG, a file is taken as it is; either only when it is an image Qt decodes and at
// most qv::maxArtworkBytes. Runs on any thread.
QByteArray artworkDropBytes(const ArtworkDropSource &source);

// The top of the Metadata tab: the picture a save would leave on the selected tracks (the
// draft's new artwork, else the first selected track's, none after Remove) in a 180 high well,
// and the Replace and Remove buttons. A click on the well or Replace asks for the artwork
// importer; a dropped image or image file becomes the draft's new artwork. Nothing is written
// to files here.
class ArtworkWell : public QWidget {
    Q_OBJECT
public:
    ArtworkWell(AppViewModel &model, Localization &loc, QWidget *parent = nullptr);
    ~ArtworkWell() override;

    // The picture shown; null when the prompt is shown.
    QImage currentArtwork() const { return m_artwork; }
    bool isTargeted() const { return m_targeted; }
    QString promptText() const;
    StyledButton *replaceButton() const { return m_replace; }
    StyledButton *removeButton() const { return m_remove; }
    // The well itself (the frame with the picture), the drop target.
    QWidget *well() const { return m_well; }

    // Starts taking the drop's picture; false when the drop offers nothing to take.
    bool loadDroppedImage(const QMimeData *mime);

signals:
    // A drop that was taken has been read; `applied` tells whether it became the artwork.
    void dropFinished(bool applied);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct ArtworkKey;
    void refreshArtwork();
    void retranslate();
    void setTargeted(bool targeted);
    void paintWell();

    AppViewModel &m_model;
    Localization &m_loc;
    QWidget *m_well = nullptr;
    StyledButton *m_replace = nullptr;
    StyledButton *m_remove = nullptr;
    QImage m_artwork;
    std::unique_ptr<ArtworkKey> m_artworkKey;
    LatestCover m_cover;
    bool m_targeted = false;
    bool m_pressed = false;
    // Each drop's number; a read that finishes after a later drop, or after the selection
    // changed, is dropped.
    quint64 m_dropGeneration = 0;
};

} // namespace qv
