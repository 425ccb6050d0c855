#pragma once

#include "UI/ScreenHeader.h"
#include "UI/PresentedDialog.h"

#include <QMessageBox>
#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <optional>

namespace qv {

class AppViewModel;
class ConversionQueueViewModel;
class Localization;
class LibraryToolbarView;
class StyledButton;
class TrackListView;

// The bar above the library: the Import button at the right end, which asks for the importer.
class TopHeaderView : public ScreenHeader {
    Q_OBJECT
public:
    TopHeaderView(AppViewModel &appState, Localization &loc, QWidget *parent = nullptr);
    StyledButton *importButton() const { return m_import; }

private:
    Localization &m_loc;
    StyledButton *m_import;
};

// The prompt shown while the library is empty: a download symbol in a tinted circle, the drop
// line and the supported formats, over a soft glow from the top edge. Drops on it go to the
// screen.
class DropZoneView : public QWidget {
    Q_OBJECT
public:
    explicit DropZoneView(Localization &loc, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    Localization &m_loc;
};

// The library screen: header, the drop prompt while the library is empty (0.45 of the height
// below the header), the toolbar and the track table. The whole screen takes dropped local
// files and folders, and it shows the library error alert.
class LibraryView : public QWidget {
    Q_OBJECT
public:
    LibraryView(AppViewModel &appState, ConversionQueueViewModel &conversionQueue, std::optional<QUrl> folder,
                QWidget *parent = nullptr);
    LibraryView(AppViewModel &appState, ConversionQueueViewModel &conversionQueue, Localization &loc,
                std::optional<QUrl> folder, QWidget *parent = nullptr);

    // Moving between folders keeps the screen and its search text.
    void setFilterFolder(std::optional<QUrl> folder);
    std::optional<QUrl> filterFolder() const { return m_filterFolder; }
    QString searchText() const { return m_searchText; }

    TopHeaderView *header() const { return m_header; }
    DropZoneView *dropZone() const { return m_dropZone; }
    LibraryToolbarView *toolbar() const { return m_toolbar; }
    TrackListView *trackList() const { return m_trackList; }
    QWidget *dropHighlight() const { return m_highlight; }
    bool isDropTargeted() const { return m_isDropTargeted; }
    QMessageBox *errorAlert() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dragLeaveEvent(QDragLeaveEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    void setDropTargeted(bool targeted);
    void syncDropZone();
    QMessageBox *presentErrorAlert(const PresentedDialog::Closed &closed);
    void showErrorMessage(QMessageBox &box);

    AppViewModel &m_appState;
    Localization &m_loc;
    std::optional<QUrl> m_filterFolder;
    QString m_searchText;
    bool m_isDropTargeted = false;
    TopHeaderView *m_header;
    QWidget *m_content;
    DropZoneView *m_dropZone;
    QWidget *m_dropZoneDivider;
    LibraryToolbarView *m_toolbar;
    TrackListView *m_trackList;
    QWidget *m_highlight;
    PresentedDialog *m_errorAlertPresentation = nullptr;
};

} // namespace qv
