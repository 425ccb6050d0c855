#pragma once

#include "Features/Duplicates/DuplicateListModel.h"
#include "Features/Duplicates/DuplicatesModel.h"
#include "Core/Localization/Localization.h"
#include "UI/EmptyStateStack.h"
#include "UI/TextBlock.h"
#include "UI/PresentedDialog.h"

#include <QAbstractScrollArea>
#include <QList>
#include <QMessageBox>
#include <QStringList>
#include <QStyledItemDelegate>
#include <QWidget>

#include <vector>

namespace qv {

// The heading of a group: the first track's artist, " — " and its title (each part empty for a
// group without tracks).
QString duplicateGroupHeading(const DuplicateGroup &group);
// The sample-rate fact: "%.1f kHz" of the rate in kilohertz when the track has an analysis
// with a finite rate above 0, otherwise "—".
QString duplicateSampleRateText(const AudioFile &track);
// The last path component without its last extension ("Track.mp3" → "Track"); a name that is
// all extension (".mp3") stays as it is.
QString fileNameWithoutExtension(const TrackUrl &url);

// The four facts of a track row, left to right: duration, codec, bitrate, sample rate.
struct DuplicateFact {
    QString symbol;
    QString text;
};
QList<DuplicateFact> duplicateFacts(const AudioFile &track);
// The symbols of the four facts, in that order.
const std::array<QString, 4> &duplicateFactSymbols();

// Paints the rows of the duplicates list. A heading is a band in bgHover at 0.4 with the text
// (Inter 14 semibold, one line) padded 20 left and right and 12 above and below. A track row is
// the file name over its four facts, padded 8 above and below and 20 left and right, with the
// trash symbol 20 in from the trailing edge and a 1-point rule in `border` under it. A hovered
// track row is filled with bgHover at 0.5 and its trash symbol sits on a destructive square at
// 0.12; a pressed trash symbol is dimmed.
class DuplicateRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    static int headingHeight();
    // The track row's own height, without the rule under it.
    static int trackHeight();
    static int rowHeight(DuplicateRow::Kind kind);
    // The trash button's square in a track row's rectangle.
    static QRect trashRect(const QRect &row);

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
};

// The one view of the duplicates list: paints the rows in the exposed area through the
// delegate, keeps the hovered row and turns a click on a row's trash symbol into
// trashRequested(). Rows cannot be selected; clicks elsewhere do nothing. The list has 8
// points of room above the first and below the last row.
class DuplicateListView : public QAbstractScrollArea {
    Q_OBJECT
public:
    DuplicateListView(DuplicateListModel &model, Localization &loc, QWidget *parent = nullptr);

    DuplicateListModel &model() const { return m_model; }
    // A row's rectangle in the viewport (including the rule under a track row), and the row
    // at a viewport point (-1 for none).
    QRect rowRect(int row) const;
    int rowAt(const QPoint &at) const;
    int hoveredRow() const { return m_hoveredRow; }
    // The help text at a viewport point: the trash button's, or empty.
    QString toolTipAt(const QPoint &at) const;
    int contentHeight() const;

signals:
    void trashRequested(const QUuid &trackId);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;
    bool viewportEvent(QEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    void rowsChanged(int from);
    void updateScrollRange();
    void setHoveredRow(int row);
    int rowTop(int row) const;

    DuplicateListModel &m_model;
    Localization &m_loc;
    DuplicateRowDelegate *m_delegate;
    // The top of each row within the content, and the content's height after the last row.
    std::vector<int> m_tops;
    int m_hoveredRow = -1;
    int m_pressedRow = -1;
};

// A track row as shown, for callers that look at the list: the track, its texts and where the
// row and its trash button are in the list's viewport.
struct ShownDuplicateRow {
    QUuid trackId;
    QString fileName;
    QStringList facts;
    QRect rect;
    QRect trashRect;
};

// The duplicates screen: a header, then either the list of the groups (a heading and a row per
// track, each followed by a rule) or, without groups, the empty state. The list follows the
// model's groups while the screen is shown; the screen keeps nothing else.
class DuplicatesView : public QWidget {
    Q_OBJECT
public:
    DuplicatesView(DuplicatesModel &model, Localization &loc, QWidget *parent = nullptr);

    bool isShowingEmptyState() const;
    // True once the list shows the model's latest groups.
    bool isSettled() const { return m_rows->isSettled(); }
    // The headings and track rows of the list as it stands (empty while the empty state shows).
    QStringList groupHeadings() const;
    QList<ShownDuplicateRow> rows() const;
    DuplicateListView *listView() const { return m_list; }
    DuplicateListModel *listModel() const { return m_rows; }
    QWidget *emptyState() const { return m_body.empty; }
    // The alert showing the model's presented error, while it is open.
    QMessageBox *errorAlert() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void showBody();
    void retranslate();
    QMessageBox *presentErrorAlert(const PresentedDialog::Closed &closed);
    void showErrorMessage(QMessageBox &box);

    DuplicatesModel &m_model;
    Localization &m_loc;
    TextBlock *m_title = nullptr;
    TextBlock *m_subtitle = nullptr;
    EmptyStateStack m_body;
    DuplicateListModel *m_rows = nullptr;
    DuplicateListView *m_list = nullptr;
    PresentedDialog *m_errorAlertPresentation = nullptr;
};

} // namespace qv
