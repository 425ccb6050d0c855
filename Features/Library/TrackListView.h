#pragma once

#include "UI/PresentedDialog.h"

#include <QHeaderView>
#include <QMessageBox>
#include <QPointer>
#include <QTableView>
#include <QUrl>
#include <QWidget>

#include <optional>

class QMenu;
class QShortcut;

namespace qv {

class AppViewModel;
class ConversionQueueViewModel;
class Localization;
class TrackRowDelegate;
class TrackTableModel;

// The table's column header: the captions in Inter 10 semibold on bgBase, placed like the
// cells below them, with the divider line under it.
class TrackTableHeader : public QHeaderView {
    Q_OBJECT
public:
    explicit TrackTableHeader(QWidget *parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void paintSection(QPainter *painter, const QRect &rect, int logicalIndex) const override;
};

// The rows: clicks, double clicks, hover and the context menu go to the owning list view.
class TrackTable : public QTableView {
    Q_OBJECT
public:
    explicit TrackTable(QWidget *parent = nullptr);

signals:
    void rowClicked(int row, Qt::KeyboardModifiers modifiers);
    void rowDoubleClicked(int row);
    void revealButtonClicked(int row);
    void contextMenuRequested(int row, const QPoint &globalPos);
    void hoveredRowChanged(int row);

public:
    void setRowDelegate(TrackRowDelegate *delegate) { m_delegate = delegate; }
    int hoveredRow() const { return m_hoveredRow; }
    // The reveal button's rectangle of a row in viewport coordinates (empty without one).
    QRect revealButtonRect(int row) const;

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    bool viewportEvent(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void setHoveredRow(int row);
    void fitTitleColumn();

    TrackRowDelegate *m_delegate = nullptr;
    int m_hoveredRow = -1;
};

// The track table of the library screen: the header, the rows of the shown tracks (or the
// empty state), and the footer with the count, the status line and a spinner while busy. It
// owns the remove confirmation and the four plain-key shortcuts (Backspace, Space, Up, Down),
// which give way to a focused text field so typing there is never taken.
class TrackListView : public QWidget {
    Q_OBJECT
public:
    TrackListView(AppViewModel &appState, ConversionQueueViewModel &conversionQueue, Localization &loc,
                  std::optional<QUrl> filterFolder, QWidget *parent = nullptr);
    ~TrackListView() override;

    void setSearchText(const QString &text);
    void setFilterFolder(std::optional<QUrl> folder);

    TrackTableModel &model() const { return *m_model; }
    TrackTable *table() const { return m_table; }
    TrackRowDelegate *rowDelegate() const { return m_delegate; }
    // The context menu of a row, built afresh (the caller owns it).
    QMenu *menuForRow(int row);
    // The open remove confirmation, if any.
    QMessageBox *removeAlert() const;
    // Whether the plain-key shortcuts take their keys now.
    bool shortcutsEnabled() const;

    // What the empty state and the footer show.
    bool isEmptyStateShown() const;
    QString emptyStateText() const;
    QString countText() const;
    // The status message as the footer shows it now: whole, or cut with an ellipsis.
    QString shownStatusText() const;
    bool isSpinnerShown() const;
    QWidget *footer() const { return m_footer; }

private:
    void clickRow(int row, Qt::KeyboardModifiers modifiers);
    void playRow(int row);
    QMessageBox *presentRemoveAlert(const PresentedDialog::Closed &closed);
    void updateShortcuts();
    void updateEmptyState();
    void updateStatusToolTip();
    // Brings a single selected row into view (after the arrow keys moved it).
    void scrollToSelection();

    AppViewModel &m_appState;
    ConversionQueueViewModel &m_conversionQueue;
    Localization &m_loc;
    TrackTableModel *m_model;
    TrackRowDelegate *m_delegate;
    TrackTable *m_table;
    QWidget *m_emptyState;
    QWidget *m_footer;
    QWidget *m_spinner;
    QList<QShortcut *> m_shortcuts;
    PresentedDialog *m_removeAlertPresentation = nullptr;
};

} // namespace qv
