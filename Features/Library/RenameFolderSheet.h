#pragma once

#include <QDialog>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

class QLineEdit;

namespace qv {

class Localization;
class SectionLabel;
class StyledButton;

// Which rename buttons take clicks for the name in the field.
struct RenameButtonsState {
    bool inApp = false;
    bool onDisk = false;

    bool operator==(const RenameButtonsState &) const = default;
};

// The folder's name as the library shows it: its alias when it has one (even an empty one),
// else the URL's last path component.
QString folderDisplayName(const QUrl &folder, const std::optional<QString> &alias);

// Whether a folder can take this name in its parent folder: not empty, not "." or "..", and no
// "/" or NUL character.
bool isValidOnDiskFolderName(const QString &name);

// The enable rules of the rename buttons, for the name exactly as typed (not trimmed, not
// case-folded). An empty name enables neither. The in-app button is off when the name equals
// the display name (alias, else last component); the on-disk button is off when it equals the
// last path component (the alias plays no part) or is no valid folder name. Equality holds
// between canonically equivalent texts.
RenameButtonsState renameButtonsState(const QString &newName, const QString &lastComponent,
                                      const std::optional<QString> &alias);

// The rename-folder sheet: a new name for a library folder, either only inside the application
// (an alias) or on disk. It keeps the edited name in its field and reports every change, so the
// owner can hold it; the rename itself is the callback's. There is no default button: Return in
// the field submits nothing. Esc and the cancel button close it; either rename button calls the
// callback first and closes second. Open it with open(); finished() tells the owner it closed.
// Without a folder the sheet is empty. It is 440 wide, wider only when the buttons' labels need
// more room.
class RenameFolderSheet : public QDialog {
    Q_OBJECT
public:
    using RenameFolder = std::function<void(const QUrl &folder, const QString &newName, bool onDisk)>;

    RenameFolderSheet(Localization &loc, std::optional<QUrl> folder, std::optional<QString> alias,
                      const QString &newName, RenameFolder renameFolder, QWidget *parent = nullptr);

    std::optional<QUrl> folder() const { return m_folder; }
    QString newName() const;
    void setNewName(const QString &name);
    RenameButtonsState buttonsState() const;
    // The folder's display name as the header shows it, before shortening.
    QString displayName() const;
    // The display name as drawn, shortened at the end to one line.
    QString shownDisplayName() const;

    // Null for the empty sheet.
    QLineEdit *nameField() const { return m_field; }
    StyledButton *cancelButton() const { return m_cancel; }
    StyledButton *inAppButton() const { return m_inApp; }
    StyledButton *onDiskButton() const { return m_onDisk; }

signals:
    void newNameChanged(const QString &name);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void build();
    void retranslate();
    void fitSize();
    void updateButtons();
    void submit(bool onDisk);

    Localization &m_loc;
    std::optional<QUrl> m_folder;
    std::optional<QString> m_alias;
    QString m_initialName;
    RenameFolder m_renameFolder;
    QWidget *m_titleLine = nullptr;
    QWidget *m_nameLine = nullptr;
    SectionLabel *m_caption = nullptr;
    QLineEdit *m_field = nullptr;
    StyledButton *m_cancel = nullptr;
    StyledButton *m_inApp = nullptr;
    StyledButton *m_onDisk = nullptr;
};

} // namespace qv
