#include "UI/FileImporters.h"

#include "UI/QtTranslations.h"

#include "Core/Localization/Localization.h"

#include <QAbstractItemView>
#include <QDir>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QImageReader>
#include <QItemSelectionModel>
#include <QLayout>
#include <QLineEdit>
#include <QPointer>
#include <QScreen>
#include <QSignalBlocker>
#include <QTreeView>

#include <algorithm>
#include <memory>

namespace qv {

namespace {

// The extensions the library takes, in the order the filter lists them.
const QStringList &audioExtensions()
{
    static const QStringList extensions = {
        QStringLiteral("wav"),  QStringLiteral("wave"), QStringLiteral("aif"),
        QStringLiteral("aiff"), QStringLiteral("flac"), QStringLiteral("alac"),
        QStringLiteral("mp3"),  QStringLiteral("aac"),  QStringLiteral("m4a")};
    return extensions;
}

QString filter(const QString &name, const QStringList &extensions)
{
    QStringList patterns;
    for (const QString &extension : extensions)
        patterns << anyCaseExtensionPattern(extension);
    return name + QStringLiteral(" (") + patterns.join(u' ') + u')';
}

// Keys can reach a chooser's name field while the field has no keyboard focus: typed the moment
// the chooser appears, before its window has been given the focus, or under a window system
// that never hands it over. The file dialog handles that poorly. Typing a name selects that
// file in the list, and while the field has no focus every change of the selection is copied
// into the field, so each completed name replaced what was typed so far and only the last one
// was left to confirm. And it drops a name's selection when the name is typed over only while
// the field has the focus, so the folders along a typed path ("/", "/home", ...) stayed
// selected and would have been chosen with it (a folder chooser took "/" for a typed path).
// Here the field keeps what the user types, and the selection keeps only what is typed.
void keepTypedNames(QFileDialog &dialog)
{
    auto *edit = dialog.findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
    auto *list = dialog.findChild<QAbstractItemView *>(QStringLiteral("listView"));
    if (!edit || !list)
        return;
    struct Typed {
        QString text;
        int cursor = 0;
        bool pending = false; // a user's edit whose change signal has not been handled yet
    };
    auto typed = std::make_shared<Typed>();
    // The line edit reports a user's edit first, then the change; the dialog rewrites the field
    // (if it does) from inside its own handler of the change, which runs before the one below.
    QObject::connect(edit, &QLineEdit::textEdited, edit, [edit, typed](const QString &text) {
        typed->text = text;
        typed->cursor = edit->cursorPosition();
        typed->pending = true;
    });
    QObject::connect(edit, &QLineEdit::textChanged, edit, [&dialog, edit, list, typed](const QString &text) {
        // A rewrite's own change (nested in the edit's), or a change not made by typing.
        if (!typed->pending || text != typed->text)
            return;
        typed->pending = false;
        QItemSelectionModel *selection = list->selectionModel();
        if (edit->hasFocus() || !selection)
            return;
        {
            // The dialog would copy each of these changes of the selection into the field.
            const QSignalBlocker quiet(selection);
            if (edit->text() != typed->text) {
                // Selects the typed names again, if they are not.
                edit->setText(typed->text);
                edit->setCursorPosition(typed->cursor);
            }
            const QStringList names = typedFileNames(typed->text, dialog.directory().absolutePath());
            for (const QModelIndex &row : selection->selectedRows()) {
                const QString path = QDir::cleanPath(row.data(QFileSystemModel::FilePathRole).toString());
                if (!names.contains(path))
                    selection->select(row, QItemSelectionModel::Deselect | QItemSelectionModel::Rows);
            }
        }
        // The views missed the quiet changes.
        for (QAbstractItemView *view : dialog.findChildren<QAbstractItemView *>())
            if (view->selectionModel() == selection)
                view->viewport()->update();
    });
}

// Opens the chooser at a size that fits what it shows (see fitChooserTo), once, when it is
// first shown: only then are its parts laid out, and the window is not on screen yet.
class FitOnFirstShow : public QObject {
public:
    explicit FitOnFirstShow(QFileDialog &dialog) : QObject(&dialog), m_dialog(dialog) { dialog.installEventFilter(this); }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == &m_dialog && event->type() == QEvent::Show) {
            m_dialog.removeEventFilter(this);
            const QScreen *screen = m_dialog.screen();
            if (screen)
                fitChooserTo(m_dialog, screen->availableGeometry());
            deleteLater();
        }
        return false;
    }

private:
    QFileDialog &m_dialog;
};

} // namespace

void fitChooserTo(QFileDialog &dialog, const QRect &available)
{
    if (QLayout *layout = dialog.layout())
        layout->activate();
    QSize size = dialog.size().expandedTo(dialog.sizeHint());
    auto *list = dialog.findChild<QTreeView *>(QStringLiteral("treeView"));
    // The columns are laid out for the font the dialog was made with, not for the header's
    // texts: each is widened to what its header needs. What the dialog takes around the list's
    // viewport stays the same when the dialog grows.
    if (list) {
        QHeaderView *header = list->header();
        for (int i = 0; i < header->count(); ++i)
            if (!header->isSectionHidden(i) && header->sectionSize(i) < header->sectionSizeHint(i))
                header->resizeSection(i, header->sectionSizeHint(i));
    }
    const int around = list ? dialog.width() - list->viewport()->width() : 0;
    if (list)
        size.setWidth(std::max(size.width(), around + list->header()->length()));
    size = size.boundedTo(available.size()).expandedTo(dialog.minimumSizeHint());
    if (size != dialog.size()) {
        // Kept centred where it was, and on the screen.
        const QPoint centre = dialog.geometry().center();
        dialog.resize(size);
        QRect placed(QPoint(0, 0), dialog.frameGeometry().size());
        placed.moveCenter(centre);
        placed.moveLeft(std::clamp(placed.left(), available.left(), std::max(available.left(), available.right() + 1 - placed.width())));
        placed.moveTop(std::clamp(placed.top(), available.top(), std::max(available.top(), available.bottom() + 1 - placed.height())));
        dialog.move(placed.topLeft());
        if (QLayout *layout = dialog.layout())
            layout->activate();
    }
    if (!list)
        return;
    // On a screen too small for every column, the name column gives up what the others need.
    QHeaderView *header = list->header();
    const int room = size.width() - around;
    const int others = header->length() - header->sectionSize(0);
    if (header->count() > 1 && header->length() > room)
        header->resizeSection(0, std::max(header->sectionSizeHint(0), room - others));
}

QDialog *openChooser(QFileDialog *dialog, std::function<QList<QUrl>()> chosen, ChooserDone done)
{
    QtTranslations::localizeFileList(*dialog);
    keepTypedNames(*dialog);
    new FitOnFirstShow(*dialog);
    QObject::connect(dialog, &QDialog::finished, dialog, [dialog, chosen = std::move(chosen), done = std::move(done)](int result) {
        dialog->deleteLater();
        if (done)
            done(result == QDialog::Accepted ? ChooserAnswer(chosen()) : std::nullopt);
    });
    dialog->open();
    return dialog;
}

QString anyCaseExtensionPattern(const QString &extension)
{
    QString pattern = QStringLiteral("*.");
    for (const QChar c : extension) {
        const QChar lower = c.toLower(), upper = c.toUpper();
        if (lower == upper)
            pattern += c;
        else
            pattern += u'[' + QString(lower) + QString(upper) + u']';
    }
    return pattern;
}

QStringList audioImporterNameFilters(Localization &loc)
{
    return {filter(loc.text(QStringLiteral("Аудиофайлы")), audioExtensions()),
            loc.text(QStringLiteral("Все файлы")) + QStringLiteral(" (*)")};
}

QStringList artworkImporterNameFilters(Localization &loc)
{
    QStringList extensions;
    for (const QByteArray &format : QImageReader::supportedImageFormats())
        extensions << QString::fromLatin1(format).toLower();
    extensions.removeDuplicates();
    std::sort(extensions.begin(), extensions.end());
    return {filter(loc.text(QStringLiteral("Изображения")), extensions)};
}

AudioImporterDialog::AudioImporterDialog(Localization &loc, QWidget *parent) : QFileDialog(parent)
{
    setObjectName(QStringLiteral("audioImporter"));
    // The command's own words, the same in every language.
    setWindowTitle(QStringLiteral("Add Audio Files…"));
    setOption(QFileDialog::DontUseNativeDialog, true);
    setOption(QFileDialog::HideNameFilterDetails, true);
    // A chooser only chooses: no new folder, and no renaming or deleting the files it lists
    // (the library may hold them).
    setOption(QFileDialog::ReadOnly, true);
    setAcceptMode(QFileDialog::AcceptOpen);
    setFileMode(QFileDialog::ExistingFiles);
    setNameFilters(audioImporterNameFilters(loc));
    setDirectory(QDir::homePath());
}

void AudioImporterDialog::accept()
{
    const auto *edit = findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
    const QString typed = edit ? edit->text() : QString();
    // Going into a folder or "..": the dialog's own handling (it moves there).
    if (typed.endsWith(u'/') || typed == QStringLiteral("..")) {
        QFileDialog::accept();
        return;
    }
    // The names in the field are what was chosen: the list's selection is built from them only
    // as the folder loads, so it may still miss some. Folders picked in the list never show in
    // the field, so they are taken from the selection.
    QStringList files = typedFileNames(typed, directory().absolutePath());
    for (const QString &file : selectedFiles()) {
        if (QFileInfo(file).isDir() && !files.contains(file))
            files << file;
    }
    const bool allExist = !files.isEmpty() && std::all_of(files.begin(), files.end(), [](const QString &file) {
        return QFileInfo::exists(file);
    });
    // Nothing chosen or a name that does not exist: the dialog says which name it cannot find.
    if (!allExist) {
        QFileDialog::accept();
        return;
    }
    m_chosen.clear();
    for (const QString &file : files)
        m_chosen << QUrl::fromLocalFile(file);
    // Past the file dialog's own confirm, which would open a chosen folder instead.
    QDialog::accept();
}

QStringList typedFileNames(const QString &typed, const QString &folder)
{
    QStringList names;
    if (typed.contains(u'"')) {
        // "a.wav" "b.wav": every second piece between the quotes is a name.
        const QStringList pieces = typed.split(u'"');
        for (qsizetype i = 1; i < pieces.size(); i += 2)
            names << pieces.at(i);
    } else {
        names << typed;
    }
    QStringList paths;
    for (const QString &name : std::as_const(names)) {
        if (name.isEmpty())
            continue;
        QString path = name;
        if (path == u'~' || path.startsWith(QStringLiteral("~/")))
            path = QDir::homePath() + path.mid(1);
        path = QDir::cleanPath(QDir(folder).absoluteFilePath(path));
        if (!paths.contains(path))
            paths << path;
    }
    return paths;
}

ArtworkImporterDialog::ArtworkImporterDialog(Localization &loc, QWidget *parent) : QFileDialog(parent)
{
    setObjectName(QStringLiteral("artworkImporter"));
    setWindowTitle(loc.text(QStringLiteral("Выберите обложку")));
    setOption(QFileDialog::DontUseNativeDialog, true);
    setOption(QFileDialog::HideNameFilterDetails, true);
    setOption(QFileDialog::ReadOnly, true);
    setAcceptMode(QFileDialog::AcceptOpen);
    setFileMode(QFileDialog::ExistingFile);
    setNameFilters(artworkImporterNameFilters(loc));
}

QDialog *DialogImporterPanels::openAudioImporter(QWidget *parent, Done done)
{
    auto *dialog = new AudioImporterDialog(m_loc, parent);
    return openChooser(dialog, [dialog] { return dialog->chosenUrls(); }, std::move(done));
}

QDialog *DialogImporterPanels::openArtworkImporter(QWidget *parent, Done done)
{
    auto *dialog = new ArtworkImporterDialog(m_loc, parent);
    return openChooser(dialog, [dialog] { return dialog->selectedUrls().mid(0, 1); }, std::move(done));
}

void configureFolderChooser(QFileDialog &dialog, const QString &confirmTitle)
{
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    // Only an existing folder is chosen: the chooser creates, renames and deletes nothing.
    dialog.setOption(QFileDialog::ReadOnly, true);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setLabelText(QFileDialog::Accept, confirmTitle);
}

QDialog *openFolderChooser(const QString &confirmTitle, QWidget *parent, std::function<void(std::optional<QUrl>)> done)
{
    auto *dialog = new QFileDialog(parent);
    dialog->setObjectName(QStringLiteral("folderChooser"));
    configureFolderChooser(*dialog, confirmTitle);
    return openChooser(dialog, [dialog] { return dialog->selectedUrls().mid(0, 1); },
                       [done = std::move(done)](ChooserAnswer chosen) {
                           if (!done)
                               return;
                           if (chosen && !chosen->isEmpty())
                               done(chosen->first());
                           else
                               done(std::nullopt);
                       });
}

} // namespace qv
