#pragma once

#include "Core/Localization/Localization.h"
#include "Features/Sidebar/ViewModel/SidebarModel.h"

#include <QAbstractButton>
#include <QAbstractListModel>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QWidget>


class QMenu;
class QPainter;
class QVariantAnimation;

namespace qv {

class LanguageSwitcher;
class SectionLabel;

// A navigation row of the sidebar: a symbol, the title (already localized) and, when count is
// above 0, a count badge at the trailing edge. Selected rows show the panel fill, a hairline
// and the accent bar; hovered rows a lighter fill; the selected look wins.
class SidebarItem : public QAbstractButton {
    Q_OBJECT
public:
    SidebarItem(const QString &title, const QString &symbol, QWidget *parent = nullptr);

    QString title() const { return text(); }
    QString symbol() const { return m_symbol; }
    void setSelected(bool selected);
    bool isSelected() const { return m_selected; }
    void setCount(qint64 count);
    qint64 count() const { return m_count; }
    bool isHovered() const { return m_hovered; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    QString m_symbol;
    bool m_selected = false;
    bool m_hovered = false;
    qint64 m_count = 0;
};

// The visible rows of the folder tree: every root, and below each expanded folder its
// subfolders, in order. The tree is the sidebar model's, held as given (shared, never copied
// node by node); a row points into it. Expansion is the set of expanded folders' URL texts,
// kept across new trees, so a folder stays open while its URL stays the same.
class FolderTreeModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { UrlRole = Qt::UserRole + 1, DepthRole, HasChildrenRole, ExpandedRole };

    explicit FolderTreeModel(SidebarModel &source, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

    // Takes a new tree; the visible rows follow the expansion set.
    void setTree(QList<SidebarFolderNode> tree);
    const QList<SidebarFolderNode> &tree() const { return m_tree; }

    const SidebarFolderNode &node(int row) const { return *m_rows[row].node; }
    int depth(int row) const { return m_rows[row].depth; }
    bool hasChildren(int row) const { return !m_rows[row].node->children.isEmpty(); }
    bool isExpanded(int row) const { return m_rows[row].expanded; }
    QString title(int row) const;
    // The row of a folder, or -1 (a walk over the rows).
    int rowOf(const QUrl &url) const;

    // Marks a folder expanded and shows its subtree (with the folders below that are still
    // expanded); returns how many rows were inserted below it.
    int expand(int row);
    // Marks a folder collapsed. Its subtree stays among the rows until removeSubtree(), so a
    // view can let it fade out first.
    void markCollapsed(int row);
    // Removes the rows below a collapsed folder that belong to its subtree.
    void removeSubtree(int row);
    // How many rows below a row are its subtree.
    int subtreeRows(int row) const;

    const QSet<QString> &expandedFolders() const { return m_expanded; }

private:
    struct Row {
        const SidebarFolderNode *node;
        int depth;
        bool expanded;
    };
    void appendVisible(const QList<SidebarFolderNode> &nodes, int depth, QList<Row> &out) const;

    SidebarModel &m_source;
    QList<SidebarFolderNode> m_tree;
    QList<Row> m_rows;
    QSet<QString> m_expanded;
};

// How one folder row looks at a moment: what the model gives and what the view adds (hover,
// selection, the chevron's turn and the row's opacity while it fades in or out).
struct FolderRowLook {
    QString title;
    int depth = 0;
    bool hasChildren = false;
    bool selected = false;
    bool hovered = false;
    qreal chevronAngle = 0; // 0 points right, 90 down
    qreal opacity = 1;
};

// Paints a folder row: chevron slot (only with subfolders), folder symbol and title shortened
// in the middle, indented by depth × 14 + 10, with the selected or hovered background over the
// whole row. Geometry helpers are shared with the view's hit-testing. The folder tree is a
// plain widget that paints its rows itself (it turns chevrons and fades rows, which an item
// view's delegate is not told of), so this is no item delegate: only the painter and the
// geometry.
class FolderRowDelegate {
public:
    static int rowHeight();
    static qreal contentLeft(int depth) { return depth * 14.0 + 10.0; }
    // The chevron's click area in a row rectangle.
    static QRectF chevronRect(const QRectF &row, int depth);
    // The title as drawn in a row of the given width.
    static QString shownTitle(const QString &title, int depth, bool selected, qreal rowWidth);
    static void paintRow(QPainter &painter, const QRectF &row, const FolderRowLook &look);
};

// The one view of the folder tree: paints the rows in the exposed area through the delegate,
// keeps the hovered row, and turns clicks into selection and expansion. A click on the
// chevron toggles the folder; a click elsewhere selects it (and expands it when it has
// subfolders); the context menu opens, renames or deletes it. Expanding and collapsing turn
// the chevron and fade the subfolders in or out over 0.15 s.
class FolderTreeView : public QWidget {
    Q_OBJECT
public:
    FolderTreeView(SidebarModel &source, Localization &loc, FolderTreeModel &model, QWidget *parent = nullptr);

    FolderTreeModel &model() const { return m_model; }
    // Rows are rowHeight() high with 3 between them.
    QRect rowRect(int row) const;
    int rowAt(const QPoint &at) const;
    int hoveredRow() const { return m_hoveredRow; }
    bool isSelected(int row) const;

    // The context menu of a row, built afresh each time it opens.
    QMenu *buildMenu(int row, QWidget *parent);

    // One switch for the 0.15 s turn and fade (tests switch it off).
    static void setAnimationsEnabled(bool enabled);
    static bool animationsEnabled();
    bool isAnimating() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void leaveEvent(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void select(int row);
    void toggle(int row);
    void setHoveredRow(int row);
    // The hovered row from where the pointer is now (after a menu or a dialog closed).
    void updateHoverFromCursor();
    void rowsChanged();
    void startTransition(int row, int count, bool expanding);
    void finishTransition();

    SidebarModel &m_source;
    Localization &m_loc;
    FolderTreeModel &m_model;
    int m_hoveredRow = -1;
    int m_pressedRow = -1;
    QPointer<QWidget> m_watchedWindow;
    // The folder being expanded or collapsed: its row, the rows of its subtree, the direction,
    // and the animation's progress 0 … 1.
    struct Transition {
        int row = -1;
        int first = 0;
        int count = 0;
        bool expanding = true;
    } m_transition;
    QVariantAnimation *m_animation = nullptr;
};

// A visible folder row as callers see it: the view and a row number, valid until the rows
// change.
class FolderTreeRow {
public:
    FolderTreeRow(FolderTreeView *view, int row) : m_view(view), m_row(row) {}

    FolderTreeView *view() const { return m_view; }
    int row() const { return m_row; }
    const SidebarFolderNode &node() const { return m_view->model().node(m_row); }
    int depth() const { return m_view->model().depth(m_row); }
    bool isSelected() const { return m_view->isSelected(m_row); }
    bool isExpanded() const { return m_view->model().isExpanded(m_row); }
    QString title() const { return m_view->model().title(m_row); }
    // The title as drawn: shortened in the middle to the room the row leaves it.
    QString shownTitle() const;
    // The left edge of the row's content (the chevron slot).
    qreal contentLeft() const { return FolderRowDelegate::contentLeft(depth()); }
    // The row's rectangle in the view.
    QRect rect() const { return m_view->rowRect(m_row); }
    QMenu *buildMenu(QWidget *parent) const { return m_view->buildMenu(m_row, parent); }

private:
    FolderTreeView *m_view;
    int m_row;
};

// The left column: logo and product word, the three navigation rows, the folder tree under its
// caption (only when there are folders), the Settings row and the language switcher at the foot.
class SidebarView : public QWidget {
    Q_OBJECT
public:
    SidebarView(SidebarModel &model, Localization &loc, QWidget *parent = nullptr);

    SidebarItem *libraryItem() const { return m_items[0]; }
    SidebarItem *conversionItem() const { return m_items[1]; }
    SidebarItem *duplicatesItem() const { return m_items[2]; }
    SidebarItem *settingsItem() const { return m_items[3]; }
    SectionLabel *foldersCaption() const { return m_caption; }
    // The visible folder rows, in order.
    QList<FolderTreeRow> folderRows() const;
    FolderTreeView *folderView() const { return m_folderView; }
    FolderTreeModel *folderModel() const { return m_folderModel; }
    LanguageSwitcher *languageSwitcher() const { return m_switcher; }
    const QSet<QString> &expandedFolders() const { return m_folderModel->expandedFolders(); }

    // Reads the model again: selection and badge, and the folder tree when the model gives
    // another one.
    void refresh();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void retranslate();

    SidebarModel &m_model;
    Localization &m_loc;
    QList<SidebarItem *> m_items;
    QWidget *m_captionBox = nullptr;
    SectionLabel *m_caption = nullptr;
    FolderTreeModel *m_folderModel = nullptr;
    FolderTreeView *m_folderView = nullptr;
    LanguageSwitcher *m_switcher = nullptr;
};

} // namespace qv
