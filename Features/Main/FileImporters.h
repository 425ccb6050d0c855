#pragma once

#include <QFileDialog>
#include <QList>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <optional>

class QDialog;

namespace qv {

class Localization;

// The window's two file importers as the root view asks for them: shown over a parent without
// waiting, and reporting once, when they close, what was chosen (none on a cancel). The
// application gives the real choosers; tests give a fake.
class ImporterPanels {
public:
    using Done = std::function<void(std::optional<QList<QUrl>> chosen)>;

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

// Opens a dialog over its window (window-modal, as open() does: the other windows keep
// working) and waits for it to close; returns its result. For the callers that need the answer
// before they go on.
int openAndAwait(QDialog &dialog);

// A window-modal folder chooser with the given confirm-button title; none on cancel.
std::optional<QUrl> chooseFolderWithDialog(const QString &confirmTitle, QWidget *parent);

} // namespace qv
