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
    bool isCompact() const { return m_compact; }

signals:
    void searchTextChanged(const QString &text);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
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
};

} // namespace qv
