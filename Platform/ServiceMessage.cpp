/*
 * Renders a ServiceMessage in English. english() writes fixed sentences whole and builds the
 * others from englishOpening, the quoted item and englishCause. englishCause takes the first cause
 * that is set: the inner message, the store's own cause, the reason, then the system's text for
 * the error number. Equality compares every field, and compares the inner message by value.
 */
#include "Platform/ServiceMessage.h"

#include <cstring>

namespace qv {

namespace {

QString quoted(const QString &item)
{
    // Wraps the item in curly double quotes: "a.flac" becomes “a.flac”.
    return QStringLiteral("\u201C") + item + QStringLiteral("\u201D");
}

} // namespace

QString ServiceMessage::englishCause() const
{
    // An inner message gives its whole English sentence as the cause. A cannotWrite inner for “x”
    // inside storeKeptUnsaved reads "Cannot write “x”: <cause>. The library is not saved, …".
    if (inner)
        return inner->english();
    switch (storeCause) {
    case StoreCause::notADatabase:
        return QStringLiteral("file is not a database");
    case StoreCause::notALibrary:
        return QStringLiteral("the file is not a Quorvel library");
    case StoreCause::writtenByNewerVersion:
        return QStringLiteral("the library was written by a newer version of Quorvel");
    case StoreCause::none:
        // With no store cause set, the reason and then the error number are tried.
        break;
    }
    if (!reason.isEmpty())
        return reason;
    if (systemError != 0)
        return QString::fromLocal8Bit(std::strerror(systemError));
    // Empty when no cause is set, so the default form then ends in ": ".
    return {};
}

QString ServiceMessage::englishOpening(Sentence sentence)
{
    switch (sentence) {
    case Sentence::cannotRead:
        return QStringLiteral("Cannot read");
    case Sentence::cannotWrite:
        return QStringLiteral("Cannot write");
    case Sentence::cannotReplace:
        return QStringLiteral("Cannot replace");
    case Sentence::cannotKeepOwner:
        return QStringLiteral("Cannot keep the owner of");
    case Sentence::cannotSetPermissions:
        return QStringLiteral("Cannot set the permissions of");
    case Sentence::cannotFlush:
        return QStringLiteral("Cannot flush");
    case Sentence::cannotCreateTemporaryBeside:
        return QStringLiteral("Cannot create a temporary file beside");
    case Sentence::cannotCreateTemporaryFileIn:
        return QStringLiteral("Cannot create a temporary file in");
    case Sentence::cannotCreateTemporaryFolderIn:
        return QStringLiteral("Cannot create a temporary folder in");
    case Sentence::cannotCreateFolder:
        return QStringLiteral("Cannot create the folder");
    case Sentence::cannotReadAttributes:
        return QStringLiteral("Cannot read the extended attributes of");
    case Sentence::cannotKeepAttributes:
        return QStringLiteral("Cannot keep the extended attributes of");
    case Sentence::cannotLink:
        return QStringLiteral("Cannot make a link to");
    case Sentence::cannotMoveTo:
        return QStringLiteral("Cannot move the file to");
    case Sentence::cannotUseTrashFolder:
        return QStringLiteral("Cannot use the Trash folder");
    case Sentence::couldNotRead:
        return QStringLiteral("Could not read");
    case Sentence::couldNotWrite:
        return QStringLiteral("Could not write");
    case Sentence::couldNotCreateFolder:
        return QStringLiteral("Could not create the folder");
    // Sentences with their own whole form have no opening and fall here.
    default:
        break;
    }
    return {};
}

QString ServiceMessage::english() const
{
    // Only sentences with a form of their own are listed here. The file layer's and the artwork
    // cache's sentences go to default.
    switch (sentence) {
    case Sentence::trashNotFound:
        return QStringLiteral("The Trash could not be found");
    case Sentence::noDataFolderForTrash:
        return QStringLiteral("No data folder for the Trash");
    case Sentence::storeUnopenable:
        // The two-argument arg() substitutes both values in one pass, so a "%2" inside the item is
        // not replaced by the cause.
        return QStringLiteral("The library store \u201c%1\u201d could not be opened: %2").arg(item, englishCause());
    case Sentence::storeKeptUnsaved:
        return englishCause() + QStringLiteral(". The library is not saved, so that the existing file stays as it is.");
    case Sentence::storeFolderUncreatable:
        // The cause is left out of the text, though it stays in the fields.
        return QStringLiteral("The folder \u201c%1\u201d could not be created.").arg(item);
    case Sentence::notARegularFile:
        return QStringLiteral("Could not read \u201C%1\u201D: it is not a regular file.").arg(item);
    case Sentence::artworkTooLarge:
        return QStringLiteral("Could not use \u201C%1\u201D as artwork: the file is larger than 50 MB.").arg(item);
    case Sentence::artworkNotAnImage:
        return QStringLiteral("Could not use \u201C%1\u201D as artwork: the file is not an image that can be shown.")
            .arg(item);
    case Sentence::conversionSaveFailed:
        return QStringLiteral("Failed to save the converted file to the destination: ") + englishCause();
    case Sentence::destinationIsSource:
        return QStringLiteral("The destination \u201C") + item
               + QStringLiteral("\u201D is the source file itself: a file cannot be converted onto itself.");
    case Sentence::destinationNotLocal:
        return QStringLiteral("The destination is not a local file.");
    case Sentence::ffmpegFailed:
        // The exit code is followed by a line break and the program's own lines, which stand in
        // reason.
        return QStringLiteral("FFmpeg execution failed with code ") + QString::number(exitCode) + QStringLiteral(":\n")
               + reason;
    case Sentence::ffmpegMissing:
        return QStringLiteral("The 'ffmpeg' command-line tool is missing. Quorvel requires FFmpeg for conversion and "
                              "metadata editing. Please install it (e.g., 'sudo apt install ffmpeg') or place it beside "
                              "the application.");
    case Sentence::conversionFailed:
        return QStringLiteral("The conversion failed.");
    case Sentence::tagReplaceFailed:
        return QStringLiteral("Failed to replace the original file with the updated one: ") + englishCause();
    case Sentence::tagReadFailed:
        return QStringLiteral("Failed to read the audio file for tagging: ") + englishCause();
    case Sentence::tagArtworkReadFailed:
        return QStringLiteral("Failed to read the artwork file: ") + englishCause();
    case Sentence::systemError:
        return englishCause();
    default:
        // For example, cannotWrite with item "/m/a.flac" and systemError ENOSPC gives "Cannot
        // write “/m/a.flac”: " followed by the system's text for ENOSPC.
        return englishOpening(sentence) + QStringLiteral(" ") + quoted(item) + QStringLiteral(": ") + englishCause();
    }
}

bool operator==(const ServiceMessage &a, const ServiceMessage &b)
{
    // Inner messages match when both pointers are equal (both null or the same object), or when
    // both are set and their messages are equal.
    const bool sameInner = a.inner == b.inner || (a.inner && b.inner && *a.inner == *b.inner);
    // sqliteResult is compared even though english() never uses it, so two messages with the same
    // text can still differ.
    return a.sentence == b.sentence && a.item == b.item && a.systemError == b.systemError
           && a.sqliteResult == b.sqliteResult && a.reason == b.reason && a.storeCause == b.storeCause
           && a.exitCode == b.exitCode && sameInner;
}

} // namespace qv
