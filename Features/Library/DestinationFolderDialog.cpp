/*
 * Builds a non-native QFileDialog from a DestinationFolderRequest and hands it to openChooser,
 * which opens it and later reports the selected URLs or no answer. The reply then gets a
 * DestinationFolderAnswer: confirmed follows whether an answer came, and folder is the first
 * chosen URL, if any.
 */
#include "Features/Library/DestinationFolderDialog.h"

#include "UI/FileImporters.h"

#include <QFileDialog>

namespace qv {

QDialog *openDestinationFolderDialog(const DestinationFolderRequest &request, QWidget *parent,
                                     DestinationFolderReply reply)
{
    auto *dialog = new QFileDialog(parent);
    dialog->setObjectName(QStringLiteral("destinationFolderChooser"));
    // The native chooser ignores most of the options below.
    dialog->setOption(QFileDialog::DontUseNativeDialog, true);
    // foldersOnly selects directory mode; otherwise one existing file is chosen.
    dialog->setFileMode(request.foldersOnly ? QFileDialog::Directory : QFileDialog::ExistingFile);
    dialog->setOption(QFileDialog::ShowDirsOnly, request.foldersOnly);
    // ReadOnly blocks making new folders in the dialog unless the request allows it.
    dialog->setOption(QFileDialog::ReadOnly, !request.allowsCreatingFolders);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setLabelText(QFileDialog::Accept, request.prompt);
    if (request.startingFolder)
        dialog->setDirectoryUrl(*request.startingFolder);
    // Only the first selected URL is passed on. An answer with an empty list still counts as
    // confirmed but leaves folder unset.
    return openChooser(dialog, [dialog] { return dialog->selectedUrls().mid(0, 1); },
                       [reply = std::move(reply)](ChooserAnswer chosen) {
                           DestinationFolderAnswer answer;
                           answer.confirmed = chosen.has_value();
                           if (chosen && !chosen->isEmpty())
                               answer.folder = chosen->first();
                           // An empty reply is allowed and is then not called.
                           if (reply)
                               reply(answer);
                       });
}

} // namespace qv
