#pragma once

#include "Features/Duplicates/DuplicatesModel.h"
#include "UI/HoverRow.h"
#include "UI/Localization/Localization.h"
#include "UI/ScreenParts.h"
#include "Features/Main/PresentedDialog.h"

#include <QAbstractButton>
#include <QList>
#include <QMessageBox>
#include <QPointer>
#include <QStringList>
#include <QWidget>

class QScrollArea;
class QStackedWidget;
class QVBoxLayout;

namespace qv {

class TextBlock;

// The heading of a group: the first track's artist, " — " and its title (each part empty for a
// group without tracks).
QString duplicateGroupHeading(const DuplicateGroup &group);
// The sample-rate fact: "%.1f kHz" of the rate in kilohertz when the track has an analysis
// with a finite rate above 0, otherwise "—".
QString duplicateSampleRateText(const AudioFile &track);
// The last path component without its last extension ("Track.mp3" → "Track"); a name that is
// all extension (".mp3") stays as it is.
QString fileNameWithoutExtension(const QUrl &url);

// The four facts of a track row, left to right: duration, codec, bitrate, sample rate.
struct DuplicateFact {
    QString symbol;
    QString text;
};
QList<DuplicateFact> duplicateFacts(const AudioFile &track);

// One track of a group: the file name and its facts, and the trash button, which moves the
// track's file to the Trash at once without asking. Rows cannot be selected or opened; the
// pointer over a row only lights the row and the button's square.
class DuplicateTrackRow : public HoverRow {
    Q_OBJECT
public:
    DuplicateTrackRow(AudioFile track, DuplicatesModel &model, Localization &loc, QWidget *parent = nullptr);

    const AudioFile &track() const { return m_track; }
    QString fileName() const;
    QList<DuplicateFact> facts() const { return duplicateFacts(m_track); }
    QAbstractButton *trashButton() const { return m_trash; }

    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void retranslate();

    AudioFile m_track;
    DuplicatesModel &m_model;
    Localization &m_loc;
    QAbstractButton *m_trash = nullptr;
};

// The duplicates screen: a header, then either one section per duplicate group (a heading and
// a row per track, each followed by a rule) or, without groups, the empty state. The list is
// rebuilt from the model whenever its groups change; the screen keeps nothing else.
class DuplicatesView : public QWidget {
    Q_OBJECT
public:
    DuplicatesView(DuplicatesModel &model, Localization &loc, QWidget *parent = nullptr);

    bool isShowingEmptyState() const;
    // The headings and rows of the list as it stands (empty while the empty state shows).
    QStringList groupHeadings() const;
    QList<DuplicateTrackRow *> rows() const;
    QScrollArea *scrollArea() const { return m_body.scroll; }
    QWidget *emptyState() const { return m_body.empty; }
    // The alert showing the model's presented error, while it is open.
    QMessageBox *errorAlert() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void rebuild();
    void retranslate();
    QMessageBox *presentErrorAlert(const PresentedDialog::Closed &closed);
    void showErrorMessage(QMessageBox &box);

    DuplicatesModel &m_model;
    Localization &m_loc;
    TextBlock *m_title = nullptr;
    TextBlock *m_subtitle = nullptr;
    EmptyStateStack m_body;
    QPointer<QWidget> m_list;
    QList<QPointer<TextBlock>> m_headings;
    QList<QPointer<DuplicateTrackRow>> m_rows;
    PresentedDialog *m_errorAlertPresentation = nullptr;
};

} // namespace qv
