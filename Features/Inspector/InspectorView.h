#pragma once

#include "App/AppViewModel.h"

#include <QAbstractButton>
#include <QImage>
#include <QLabel>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include "UI/RowContentCache.h"
#include "UI/Theme.h"

class QScrollArea;
class QStackedWidget;
class QVBoxLayout;

namespace qv {

class Localization;
class InspectorMetadataTab;

// A label in one colour token and font, recoloured when the appearance changes.
class InspectorText : public QLabel {
    Q_OBJECT
public:
    InspectorText(QFont font, Theme::ColorToken color, QWidget *parent = nullptr);
    void setColorToken(Theme::ColorToken color);
    // Wraps to at most `lines` lines, the last one ending in "…" when the text goes on (0: as
    // many as it needs). The whole text is fullText(); text() is what is shown.
    void setMaximumLines(int lines);
    void setFullText(const QString &text);
    QString fullText() const { return m_fullText; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void applyColor();
    void fit();
    Theme::ColorToken m_color;
    int m_maximumLines = 0;
    QString m_fullText;
};

// One tab of the inspector's tab bar: its title across the whole width, on a hover-coloured
// rounded ground with a hairline while it is the current tab.
class InspectorTabButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit InspectorTabButton(QWidget *parent = nullptr);
    bool isSelected() const { return m_selected; }
    void setSelected(bool selected);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    bool m_selected = false;
};

// One caption/value cell of the technical grid; the caption is shown upper-cased.
class TechInfoCell : public QWidget {
    Q_OBJECT
public:
    explicit TechInfoCell(QWidget *parent = nullptr);
    void setContent(const QString &label, const QString &value);
    QString label() const { return m_label; }
    QString shownLabel() const { return m_label.toUpper(); }
    QString value() const { return m_value; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_label;
    QString m_value;
};

// The Info tab: the first selected track's artwork, titles and six technical facts. Empty
// when no library track is selected. Follows the library, the selection and the language.
class InspectorInfoTab : public QWidget {
    Q_OBJECT
public:
    InspectorInfoTab(AppViewModel &model, Localization &loc, QWidget *parent = nullptr);

    // Whether a track is shown (false: the tab shows nothing).
    bool isShowingTrack() const;
    QString titleText() const;
    QString artistText() const;
    QString albumText() const;
    // The six cells in grid order, captions as passed (before upper-casing).
    QStringList cellLabels() const;
    QStringList cellValues() const;
    // The header picture; null when the placeholder is shown.
    QImage artwork() const { return m_artwork; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void refresh();
    void showArtwork(const QImage &image);

    AppViewModel &m_model;
    Localization &m_loc;
    QWidget *m_content = nullptr;
    QWidget *m_artworkView = nullptr;
    InspectorText *m_title = nullptr;
    InspectorText *m_artist = nullptr;
    InspectorText *m_album = nullptr;
    QList<TechInfoCell *> m_cells;
    QImage m_artwork;
    // The artwork file of the shown track.
    std::optional<QUrl> m_artworkLocation;
    LatestCover m_cover;
};

// The inspector column (300 wide): the Info/Metadata tab bar, a divider and either the empty
// state (no selection) or the chosen tab in a scroll view. The tab lives in the view model; a
// tab is built afresh each time it is put on screen (the view model rebuilds the edit draft as
// the Metadata tab comes on screen: AppViewModel::isMetadataTabShown()).
class InspectorView : public QWidget {
    Q_OBJECT
public:
    // Texts through the application's shared Localization.
    explicit InspectorView(AppViewModel &model, QWidget *parent = nullptr);
    InspectorView(AppViewModel &model, Localization &loc, QWidget *parent = nullptr);

    InspectorTabButton *infoTabButton() const { return m_infoButton; }
    InspectorTabButton *metadataTabButton() const { return m_metadataButton; }
    bool isShowingEmptyState() const;
    QString emptyStateText() const;
    // The tab on screen; null when the other one (or the empty state) is shown.
    InspectorInfoTab *infoTab() const;
    InspectorMetadataTab *metadataTab() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void build();
    void retranslate();
    void refresh();

    AppViewModel &m_model;
    Localization &m_loc;
    InspectorTabButton *m_infoButton = nullptr;
    InspectorTabButton *m_metadataButton = nullptr;
    QStackedWidget *m_body = nullptr;
    QWidget *m_emptyState = nullptr;
    QScrollArea *m_scroll = nullptr;
    QVBoxLayout *m_tabHolder = nullptr;
    QPointer<QWidget> m_tab;
    AppViewModel::InspectorTab m_tabKind = AppViewModel::InspectorTab::info;
};

} // namespace qv
