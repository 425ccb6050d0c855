#pragma once

#include <QFileDialog>
#include <QList>
#include <QRect>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <optional>

class QDialog;

namespace qv {

class Localization;

// What a chooser reports once it has closed: what was chosen, none when it was cancelled (or
// closed in any other way than its confirm).
using ChooserAnswer = std::optional<QList<QUrl>>;
using ChooserDone = std::function<void(ChooserAnswer chosen)>;

// Every chooser of the program is shown through this: the dialog opens with open() over its
// parent's window (window-modal: nothing waits for it, the other windows keep working) and
// `done` runs once, when it has closed, with what `chosen` reads from it on a confirm. Names
// typed into its name field count as typed, even before its window has the keyboard focus. The
// dialog is deleted after it closed; a dialog destroyed while open (with its window) reports
// nothing. Returns the dialog, so the caller can close it.
QDialog *openChooser(QFileDialog *dialog, std::function<QList<QUrl>()> chosen, ChooserDone done);

// Sizes a shown chooser to what it shows, within `available` (a screen's free area): as large
// as its parts ask for, and wide enough for every column of its file list as laid out for its
// font, so that a large system font leaves none off screen. Where the area is too narrow for
// all of them, the name column gives way. openChooser does this for the chooser's screen when
// it first shows.
void fitChooserTo(QFileDialog &dialog, const QRect &available);

// The window's two file importers as the root view asks for them: shown over a parent without
// waiting, and reporting once, when they close, what was chosen (none on a cancel). The
// application gives the real choosers; tests give a fake.
class ImporterPanels {
public:
    using Done = ChooserDone;

    virtual ~ImporterPanels() = default;
    // Audio files and folders together, several at once. Returns the open chooser, so the
    // caller can close it; `done` runs when it has closed, however that happened.
    virtual QDialog *openAudioImporter(QWidget *parent, Done done) = 0;
    // One image file.
    virtual QDialog *openArtworkImporter(QWidget *parent, Done done) = 0;
};

// The real choosers: non-native file dialogs, window-modal, deleted after they closed.
class DialogImporterPanels final : public ImporterPanels {
public:
    explicit DialogImporterPanels(Localization &loc) : m_loc(loc) {}
    QDialog *openAudioImporter(QWidget *parent, Done done) override;
    QDialog *openArtworkImporter(QWidget *parent, Done done) override;

private:
    Localization &m_loc;
};

// The audio chooser: the library's nine audio extensions (any letter case) or all files, and
// several files and folders in one choice. Confirming takes the selected folders as chosen
// items instead of going into them; a double click, or a typed path that ends in "/", still
// opens a folder.
class AudioImporterDialog : public QFileDialog {
    Q_OBJECT
public:
    AudioImporterDialog(Localization &loc, QWidget *parent = nullptr);
    // What the last confirm chose (absolute local files and folders).
    const QList<QUrl> &chosenUrls() const { return m_chosen; }

public slots:
    void accept() override;

private:
    QList<QUrl> m_chosen;
};

// The artwork chooser: exactly one file, images only.
class ArtworkImporterDialog : public QFileDialog {
    Q_OBJECT
public:
    ArtworkImporterDialog(Localization &loc, QWidget *parent = nullptr);
};

// The filters the two choosers offer, first one selected.
QStringList audioImporterNameFilters(Localization &loc);
QStringList artworkImporterNameFilters(Localization &loc);

// The absolute paths of the names typed into a chooser's name field: one name as it is, or
// several each in double quotes; relative names are taken in `folder`, "~" is the home folder.
QStringList typedFileNames(const QString &typed, const QString &folder);

// A glob that matches the extension in any letter case ("*.[mM][pP]3").
QString anyCaseExtensionPattern(const QString &extension);

// Sets a file dialog up as the folder chooser: folders only, exactly one existing folder,
// confirmed with the given button title, with no folder creation.
void configureFolderChooser(QFileDialog &dialog, const QString &confirmTitle);

// The folder chooser (the auto-import folder) over the parent's window, with the given
// confirm-button title; `done` gets the folder, or none on a cancel.
QDialog *openFolderChooser(const QString &confirmTitle, QWidget *parent, std::function<void(std::optional<QUrl>)> done);

} // namespace qv
