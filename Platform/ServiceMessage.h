#pragma once

#include <QString>

#include <optional>
#include <vector>

namespace qv {

// What a service's error says, as data: the sentence, the item it is about and the cause (a
// system error number, an SQLite result, or a reason of the service's own), so that a screen
// can say it in the interface language. english() is the text that is stored, logged and
// compared; it stays English.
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
    };
    Sentence sentence = Sentence::cannotWrite;
    QString item = {};
    int systemError = 0;   // errno, when the cause is one
    int sqliteResult = 0;  // SQLite's primary result code, when the cause is one
    QString reason = {};   // the cause as the service or library wrote it, in English
    // A cause the library store names itself.
    enum class StoreCause { none, notADatabase, notALibrary, writtenByNewerVersion };
    StoreCause storeCause = StoreCause::none;

    // The cause as written: the reason when there is one, else the system's text of the error.
    QString englishCause() const;
    QString english() const;
    // The sentence's English opening, before the quoted item ("Cannot write"); empty for
    // sentences of another form.
    static QString englishOpening(Sentence sentence);
};

// Makes the message's English text and keeps the message with it for a while, so that a screen
// showing a text that holds it (as written, or quoted in a longer one) renders it from its
// data. Thread-safe; the most recent few hundred are kept.
QString recordServiceMessage(const ServiceMessage &message);

// The kept messages whose English text stands in `text`, each once, longest text first.
std::vector<ServiceMessage> recordedServiceMessagesIn(const QString &text);

} // namespace qv
