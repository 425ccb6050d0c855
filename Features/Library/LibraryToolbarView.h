#pragma once

#include <QWidget>

class QComboBox;
class QLabel;
class QLineEdit;

namespace qv {

class AppViewModel;
class ConversionQueueViewModel;
class Localization;
class SearchField;
class StyledButton;

// The widths the toolbar's items ask for, in the form the bar shows now.
struct LibraryToolbarWidths {
    bool compact = false;          // two or more tracks selected
    bool destinationShown = false;
    int count = 0, formatLabel = 0, picker = 0;
    int convert = 0, convertGlyph = 0;         // with its title, and its glyph alone
    int destination = 0, destinationGlyph = 0; // with the folder's name, and the glyph alone
    int destinationShortest = 0;               // with the name cut to its first letter and "…"
    int reveal = 0, remove = 0, deselect = 0;
    int tightSaving = 0; // what each of those four glyph buttons gives up with tight padding
    int searchFull = 220, searchMinimum = 140;
};

// How the toolbar fits a width: at full size while it can; narrower, the search field shrinks
// to its minimum first, then the labels give way to their glyphs one at a time, only as far as
// the width needs (Convert's title, then "Format:", last the destination's folder name; the
// texts become tooltips), then the gaps between the items close up to 8; last the search field
// takes a row of its own below the controls, and the glyph buttons take less padding if the row
// needs it. The folder's name is shortened with "…" to the room there is before it goes, so the
// destination never looks like the reveal button beside it while a letter of its name fits.
// Nothing overlaps and nothing is cut at any step.
struct LibraryToolbarPlan {
    bool convertGlyph = false;     // Convert shows its glyph only (always so when compact)
    bool formatHidden = false;     // "Format:" hidden
    bool destinationGlyph = false; // the destination shows its glyph without the folder's name
    int destinationWidth = 0;      // the destination's width (its name shortened to fit)
    int spacing = 16;         // between the count, the controls, the buttons and the search field
    bool searchBelow = false; // the search field on a second row, as wide as the bar
    bool tight = false;       // the ghost glyph buttons with less padding
    int searchWidth = 220;
    int leftWidth = 0;        // the controls on the left, from the padding to their end
};
LibraryToolbarPlan planLibraryToolbar(int width, const LibraryToolbarWidths &widths);

// The bar between the header and the track table: the conversion controls (format, Convert,
// destination) on the left, which turn into a selection bar (count, compact controls, reveal,
// delete, deselect) from two selected tracks on, and the search field on the right.
class LibraryToolbarView : public QWidget {
    Q_OBJECT
public:
    LibraryToolbarView(AppViewModel &appState, ConversionQueueViewModel &conversionQueue, Localization &loc,
                       QWidget *parent = nullptr);

    QLineEdit *searchEdit() const;
    SearchField *searchField() const { return m_search; }
    QComboBox *formatPicker() const { return m_format; }
    StyledButton *convertButton() const { return m_convert; }
    StyledButton *destinationButton() const { return m_destination; }
    StyledButton *revealButton() const { return m_reveal; }
    StyledButton *deleteButton() const { return m_delete; }
    StyledButton *deselectButton() const { return m_deselect; }
    QLabel *countLabel() const { return m_count; }
    QLabel *formatLabel() const { return m_formatLabel; }
    // The destination folder's whole name, whatever the button shows of it.
    const QString &destinationName() const { return m_destinationName; }
    bool isCompact() const { return m_compact; }
    // How the bar fits its width now.
    const LibraryToolbarPlan &plan() const { return m_plan; }
    static constexpr int kSearchMinimumWidth = 140;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;

signals:
    void searchTextChanged(const QString &text);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    LibraryToolbarWidths widths() const;
    int rowHeight() const;
    void layOut();
    void retranslate();
    void refresh();
    void convertSelected();
    void changeDestination();

    AppViewModel &m_appState;
    ConversionQueueViewModel &m_conversionQueue;
    Localization &m_loc;
    QLabel *m_count;
    QLabel *m_formatLabel;
    QComboBox *m_format;
    StyledButton *m_convert;
    StyledButton *m_destination;
    StyledButton *m_reveal;
    StyledButton *m_delete;
    StyledButton *m_deselect;
    SearchField *m_search;
    bool m_compact = false;
    QString m_destinationName;
    LibraryToolbarPlan m_plan;
    // The destination button's width showing `name` beside its glyph.
    int destinationWidthFor(const QString &name) const;
};

} // namespace qv
