#include "Features/Library/DestinationFolderDialog.h"

#include "Features/Main/FileImporters.h"

#include <QFileDialog>

namespace qv {

DestinationFolderAnswer showDestinationFolderDialog(const DestinationFolderRequest &request, QWidget *parent)
{
    QFileDialog dialog(parent);
    // The native chooser ignores most of the options below.
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setFileMode(request.foldersOnly ? QFileDialog::Directory : QFileDialog::ExistingFile);
    dialog.setOption(QFileDialog::ShowDirsOnly, request.foldersOnly);
    dialog.setOption(QFileDialog::ReadOnly, !request.allowsCreatingFolders);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setLabelText(QFileDialog::Accept, request.prompt);
    if (request.startingFolder)
        dialog.setDirectoryUrl(*request.startingFolder);
    DestinationFolderAnswer answer;
    answer.confirmed = openAndAwait(dialog) == QDialog::Accepted;
    if (answer.confirmed) {
        const QList<QUrl> chosen = dialog.selectedUrls();
        if (!chosen.isEmpty())
            answer.folder = chosen.first();
    }
    return answer;
}

} // namespace qv
