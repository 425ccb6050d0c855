#pragma once

#include "UI/Localization.h"
#include "UI/SidebarModel.h"

#include <QAbstractButton>
#include <QList>
#include <QSet>
#include <QWidget>

#include <functional>

class QMenu;
class QVBoxLayout;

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

// One visible folder row of the tree: chevron slot (only with subfolders), folder symbol and
// title shortened in the middle, indented by depth × 14 + 10. A click on the chevron toggles
// the folder; a click elsewhere selects it (and expands it when it has subfolders); the context
// menu opens, renames or deletes it. Expansion lives in the set the sidebar shares with every
// row, keyed by URL text.
class FolderTreeRow : public QWidget {
    Q_OBJECT
public:
    FolderTreeRow(SidebarModel &model, Localization &loc, SidebarFolderNode node, int depth,
                  QSet<QString> &expandedFolders, std::function<void()> expansionChanged,
                  QWidget *parent = nullptr);

    const SidebarFolderNode &node() const { return m_node; }
    int depth() const { return m_depth; }
    bool isSelected() const;
    bool isExpanded() const;
    QString title() const;
    // The title as drawn: shortened in the middle to the room the row leaves it.
    QString shownTitle() const;
    // The left edge of the row's content (the chevron slot).
    qreal contentLeft() const { return m_depth * 14.0 + 10.0; }
    QRectF chevronRect() const;

    // The context menu, built afresh each time it opens.
    QMenu *buildMenu(QWidget *parent);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    void select();
    void toggle();

    SidebarModel &m_model;
    Localization &m_loc;
    SidebarFolderNode m_node;
    int m_depth;
    QSet<QString> &m_expanded;
    std::function<void()> m_expansionChanged;
    bool m_hovered = false;
    bool m_pressInside = false;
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
    QList<FolderTreeRow *> folderRows() const { return m_rows; }
    LanguageSwitcher *languageSwitcher() const { return m_switcher; }
    const QSet<QString> &expandedFolders() const { return m_expanded; }

    // Reads the model again: selection, badge, and the folder rows when the visible tree
    // changed.
    void refresh();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void retranslate();
    void rebuildRows();

    SidebarModel &m_model;
    Localization &m_loc;
    QList<SidebarItem *> m_items;
    QWidget *m_captionBox = nullptr;
    SectionLabel *m_caption = nullptr;
    QWidget *m_rowsBox = nullptr;
    QVBoxLayout *m_rowsLayout = nullptr;
    QList<FolderTreeRow *> m_rows;
    QStringList m_rowSignature;
    LanguageSwitcher *m_switcher = nullptr;
    QSet<QString> m_expanded;
};

} // namespace qv
