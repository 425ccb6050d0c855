#pragma once

#include <QString>

#include <memory>
#include <vector>

namespace qv {

// What a service's error says, as data: the sentence, the item it is about and the cause (a
// system error number, an SQLite result, a reason of the service's own, or another service
// message), so that a screen can say it in the interface language. english() is the text that
// is stored, logged and compared; it stays English.
struct ServiceMessage {
    enum class Sentence {
        // “<what> “item”: cause”, the file layer's failures
        cannotRead,
        cannotWrite,
        cannotReplace,
        cannotKeepOwner,
        cannotSetPermissions,
        cannotFlush,
        cannotCreateTemporaryBeside,
        cannotCreateTemporaryFileIn,
        cannotCreateTemporaryFolderIn,
        cannotCreateFolder,
        cannotReadAttributes,
        cannotKeepAttributes,
        cannotLink,
        cannotMoveTo,
        cannotUseTrashFolder,
        trashNotFound,        // The Trash could not be found
        noDataFolderForTrash, // No data folder for the Trash
        storeUnopenable,      // The library store “item” could not be opened: cause
        storeKeptUnsaved,     // <inner>. The library is not saved, so that the existing file stays as it is.
        storeFolderUncreatable, // The folder “item” could not be created. (the cause kept as data only)
        // The artwork cache's: “Could not <what> “item”: cause”
        couldNotRead,
        couldNotWrite,
        couldNotCreateFolder,
        notARegularFile,   // Could not read “item”: it is not a regular file.
        artworkTooLarge,   // Could not use “item” as artwork: the file is larger than 50 MB.
        artworkNotAnImage, // Could not use “item” as artwork: the file is not an image that can be shown.
        // The conversion's
        conversionSaveFailed, // Failed to save the converted file to the destination: cause
        destinationIsSource,  // The destination “item” is the source file itself: …
        destinationNotLocal,  // The destination is not a local file.
        ffmpegFailed,         // FFmpeg execution failed with code <exitCode>:⏎<reason, ffmpeg's own lines>
        ffmpegMissing,        // The 'ffmpeg' command-line tool is missing. …
        conversionFailed,     // The conversion failed.
        // The tag writer's: “Failed to … : cause”
        tagReplaceFailed,     // Failed to replace the original file with the updated one: cause
        tagReadFailed,        // Failed to read the audio file for tagging: cause
        tagArtworkReadFailed, // Failed to read the artwork file: cause
        // Only the cause: the system's text of the error number
        systemError,
    };
    Sentence sentence = Sentence::cannotWrite;
    QString item = {};
    int systemError = 0;   // errno, when the cause is one
    int sqliteResult = 0;  // SQLite's primary result code, when the cause is one
    QString reason = {};   // the cause as the service, a library or a program wrote it, in English
    // A cause the library store names itself.
    enum class StoreCause { none, notADatabase, notALibrary, writtenByNewerVersion };
    StoreCause storeCause = StoreCause::none;
    qint64 exitCode = 0; // ffmpeg's, for ffmpegFailed
    // A cause that is itself a service's message (a conversion that could not save its result
    // because of a file-layer failure); it goes before the other causes.
    std::shared_ptr<const ServiceMessage> inner = {};

    // The cause as written: the inner message, the reason when there is one, else the system's
    // text of the error.
    QString englishCause() const;
    QString english() const;
    // The sentence's English opening, before the quoted item ("Cannot write"); empty for
    // sentences of another form.
    static QString englishOpening(Sentence sentence);

    friend bool operator==(const ServiceMessage &a, const ServiceMessage &b);
};

// The service messages that stand in a text shown to the user, as written (english()), each
// with its data, so that the screen says each in the interface language.
using ServiceMessages = std::vector<ServiceMessage>;

} // namespace qv
