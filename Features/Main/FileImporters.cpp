#include "Features/Main/FileImporters.h"

#include "UI/Localization/Localization.h"

#include <QDir>
#include <QFileInfo>
#include <QImageReader>
#include <QLineEdit>
#include <QPointer>

#include <algorithm>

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

} // namespace

QDialog *openChooser(QFileDialog *dialog, std::function<QList<QUrl>()> chosen, ChooserDone done)
{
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
