/*
 * Checks that text the user reads follows the interface language chosen through Localization. It
 * covers Qt's own widget strings loaded by QtTranslations, the kind and date columns of a
 * non-native file chooser, and service error messages rebuilt from their structured data. The
 * fixture gives each test a Localization whose defaults file lives in a fresh temporary folder, so
 * language choices never reach real settings. Each test switches language with setLang and
 * compares what widgets, localizedServiceText or localizedServiceMessage produce against fixed
 * Russian, Spanish and English texts. Error messages stay stored in English and are only
 * translated when they are shown.
 */
#include "Platform/SystemErrorText.h"
#include "Core/Services/LibraryStoreFile.h"
#include "Platform/FileReplace.h"
#include "Platform/UserDefaults.h"
#include "Core/Localization/Localization.h"
#include "UI/QtTranslations.h"
#include "UI/ServiceTexts.h"

#include "tests/support/Fixtures.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QAbstractProxyModel>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QSet>
#include <QTemporaryDir>

#include <cerrno>
#include <cstring>
#include <memory>

using namespace qv;

namespace {

class InterfaceLanguageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Everything below writes into this folder, so a failed temporary directory must stop the
        // test.
        ASSERT_TRUE(dir.isValid());
        loc = std::make_unique<Localization>(
            std::make_shared<UserDefaults>(dir.filePath(QStringLiteral("defaults.conf"))));
    }

    // Builds the context menu a line edit would show and returns its action texts, leaving out
    // separators.
    static QStringList menuTexts(QLineEdit &edit)
    {
        // createStandardContextMenu hands ownership to the caller; the unique_ptr deletes the menu
        // when the function returns.
        std::unique_ptr<QMenu> menu(edit.createStandardContextMenu());
        QStringList texts;
        for (QAction *a : menu->actions()) {
            if (!a->isSeparator())
                texts << a->text().section(u'\t', 0, 0);
        }
        return texts;
    }

    QTemporaryDir dir;
    std::unique_ptr<Localization> loc;
};

TEST_F(InterfaceLanguageTest, QtsOwnTextsFollowTheInterfaceLanguage)
{
    // Fails early when Qt's Russian catalogue is absent, since every Russian case below depends on
    // it.
    ASSERT_TRUE(QDir(QtTranslations::folder()).exists(QStringLiteral("qtbase_ru.qm")))
        << "Qt's translations are installed";
    // The language is set before QtTranslations is constructed, so a translator is expected to be
    // loaded from the start.
    loc->setLang(AppLanguage::ru);
    QtTranslations translations(*loc);
    ASSERT_TRUE(translations.isLoaded());

    // A chooser made now, and one already open when the language changes.
    QFileDialog open;
    // Qt's own dialog is required; only its widgets carry the object names lookInLabel and
    // fileTypeLabel that are searched for next.
    open.setOption(QFileDialog::DontUseNativeDialog, true);
    auto *lookIn = open.findChild<QLabel *>(QStringLiteral("lookInLabel"));
    auto *fileType = open.findChild<QLabel *>(QStringLiteral("fileTypeLabel"));
    ASSERT_TRUE(lookIn && fileType);
    // The line edit exists before any switch; its context menu is built anew on each pass.
    QLineEdit field;

    struct Case {
        AppLanguage lang;
        const char16_t *lookIn;
        const char16_t *fileType;
        const char16_t *undo;
        const char16_t *selectAll;
        bool loaded;
    };
    // Russian, then English, then Spanish, then Russian again; the last row checks that returning
    // from Spanish restores Russian. For English, isLoaded is expected to be false.
    const Case cases[] = {
        {AppLanguage::ru, u"Перейти к:", u"Типы файлов:", u"&Отменить действие", u"Выделить всё", true},
        {AppLanguage::en, u"Look in:", u"Files of type:", u"&Undo", u"Select All", false},
        {AppLanguage::es, u"Ver en:", u"Ficheros de tipo:", u"&Deshacer", u"Seleccionar todo", true},
        {AppLanguage::ru, u"Перейти к:", u"Типы файлов:", u"&Отменить действие", u"Выделить всё", true},
    };
    for (const Case &c : cases) {
        loc->setLang(c.lang);
        // Lets language-change events reach the already open dialog before its labels are read.
        QApplication::processEvents();
        SCOPED_TRACE(rawValue(c.lang).toStdString());
        EXPECT_EQ(translations.isLoaded(), c.loaded);
        // The dialog was made earlier, so these labels must change in place rather than only in
        // widgets built afterwards.
        EXPECT_EQ(lookIn->text(), QString::fromUtf16(c.lookIn));
        EXPECT_EQ(fileType->text(), QString::fromUtf16(c.fileType));
        const QStringList menu = menuTexts(field);
        ASSERT_FALSE(menu.isEmpty());
        // Undo is expected as the menu's first entry; the ampersand marks its mnemonic letter.
        EXPECT_EQ(menu.first(), QString::fromUtf16(c.undo));
        // On failure, every entry is printed joined by '|' to show which wording was found.
        EXPECT_TRUE(menu.contains(QString::fromUtf16(c.selectAll))) << menu.join(u'|').toStdString();
    }
}

TEST_F(InterfaceLanguageTest, ChoosersListKindsAndDatesInTheInterfaceLanguage)
{
    QTemporaryDir folder;
    ASSERT_TRUE(QDir(folder.path()).mkpath(QStringLiteral("Album")));
    QFileDialog chooser;
    chooser.setOption(QFileDialog::DontUseNativeDialog, true);
    // The list is localized before the directory is set and before QtTranslations exists; later
    // setLang calls alone must change its kind and date columns.
    QtTranslations::localizeFileList(chooser);
    chooser.setDirectory(folder.path());
    // No language has been set yet in this test; the loop sets one before each check.
    QtTranslations translations(*loc);
    const struct {
        AppLanguage lang;
        const char16_t *folderKind;
        QLocale locale;
    } cases[] = {
        {AppLanguage::ru, u"Папка", QLocale(QLocale::Russian, QLocale::Russia)},
        {AppLanguage::es, u"Carpeta", QLocale(QLocale::Spanish, QLocale::Spain)},
        {AppLanguage::en, u"Folder", QLocale(QLocale::English, QLocale::UnitedStates)},
    };
    QAbstractItemModel *list = chooser.proxyModel();
    ASSERT_NE(list, nullptr);
    // The chooser's internal QFileSystemModel is found by type, because it fills the rows the
    // proxy shows.
    auto *files = qobject_cast<QFileSystemModel *>(chooser.findChild<QFileSystemModel *>());
    ASSERT_NE(files, nullptr);
    // The list fills from a worker thread.
    QModelIndex album;
    // The model fills from a worker thread, so this polls up to 3000 times, each pass processing
    // events for at most 10 ms, roughly 30 seconds in all.
    for (int tries = 0; tries < 3000 && !album.isValid(); ++tries) {
        QApplication::processEvents(QEventLoop::AllEvents, 10);
        const QModelIndex found = files->index(folder.filePath(QStringLiteral("Album")));
        // The row counts as ready only once its column 2, the kind, has text; a valid index alone
        // may still have an empty kind.
        if (found.isValid() && !files->index(found.row(), 2, found.parent()).data().toString().isEmpty())
            album = chooser.proxyModel()->mapFromSource(found);
    }
    ASSERT_TRUE(album.isValid());
    // Read from disk, so the expected date is formatted from the same timestamp the list holds.
    const QDateTime modified = QFileInfo(folder.filePath(QStringLiteral("Album"))).lastModified();
    for (const auto &c : cases) {
        SCOPED_TRACE(rawValue(c.lang).toStdString());
        loc->setLang(c.lang);
        QApplication::processEvents();
        // setLang is expected to change the process's default QLocale as well, and the date column
        // is formatted with it.
        EXPECT_EQ(QLocale().name(), c.locale.name()) << "the default locale is the interface language's";
        EXPECT_EQ(list->index(album.row(), 2, album.parent()).data().toString(), QString::fromUtf16(c.folderKind));
        // Column 3 must match the case's locale in short format, e.g. day-first for Russian and
        // month-first for US English.
        EXPECT_EQ(list->index(album.row(), 3, album.parent()).data().toString(),
                  c.locale.toString(modified, QLocale::ShortFormat));
    }
}

// The services' own errors, as they make them: the screens say them from their data, in the
// interface language, while the stored text stays English.
TEST_F(InterfaceLanguageTest, ServiceErrorsAreSaidFromTheirData)
{
    // Each test makes its own folder for the broken store and the failed write.
    QTemporaryDir folder;
    // A library store that is no database.
    const QString storePath = folder.filePath(QStringLiteral("library.store"));
    {
        QFile file(storePath);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // 64 bytes of 'x' make a store file that exists but is not a database.
        file.write(QByteArray(64, 'x'));
    }
    QString storeError;
    ServiceMessages storeMessages;
    // Whichever of the three calls fails first must throw ServiceError; if none throws, storeError
    // stays empty and the ASSERT below fails.
    try {
        qv::store::LibraryStoreFile store(storePath, {});
        store.openAtStart();
        store.save({});
    } catch (const ServiceError &error) {
        storeError = error.userMessage();
        storeMessages = error.serviceMessages();
    }
    ASSERT_FALSE(storeError.isEmpty());
    // The message kept with the error stays in English; translation happens only when it is shown.
    EXPECT_TRUE(storeError.startsWith(QStringLiteral("The library store"))) << "stored in English";

    // A write into a folder that is not there.
    const QString missing = folder.filePath(QStringLiteral("gone/a.txt"));
    QString writeError;
    ServiceMessages writeMessages;
    try {
        // The parent folder "gone" does not exist, so the write must throw FileOperationError.
        replaceFileContents(missing, "data");
    } catch (const FileOperationError &error) {
        writeError = error.userMessage();
        writeMessages = error.serviceMessages();
    }
    ASSERT_FALSE(writeError.isEmpty());

    // Each case gives the full expected store text, with the path in guillemets, and one English
    // word that must not remain in the translated write error.
    const struct {
        AppLanguage lang;
        QString store;
        const char16_t *noEnglishWord;
    } cases[] = {
        {AppLanguage::ru, u"Не удалось открыть хранилище библиотеки «"_qs + storePath + u"»: файл не является базой данных"_qs,
         u"Cannot"},
        {AppLanguage::es, u"No se pudo abrir el almacén de la biblioteca «"_qs + storePath + u"»: el archivo no es una base de datos"_qs,
         u"Cannot"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(rawValue(c.lang).toStdString());
        loc->setLang(c.lang);
        // The English text is rebuilt from storeMessages, so the whole string comes out in the
        // interface language.
        EXPECT_EQ(localizedServiceText(*loc, storeError, storeMessages), c.store);
        // Quoted in a longer message, as the status line shows it.
        EXPECT_EQ(localizedServiceText(*loc, u"x: "_qs + storeError, storeMessages), u"x: "_qs + c.store);
        const QString write = localizedServiceText(*loc, writeError, writeMessages);
        EXPECT_FALSE(write.contains(QString::fromUtf16(c.noEnglishWord))) << write.toStdString();
        // Either the missing folder or the file may be named, so both are accepted.
        EXPECT_TRUE(write.contains(u"«"_qs + folder.filePath(QStringLiteral("gone"))) || write.contains(u"«"_qs + missing))
            << write.toStdString();
        // The system's reason is looked up through loc->text with its Russian wording as the key,
        // so each language expects its own rendering of it.
        EXPECT_TRUE(write.contains(loc->text(QStringLiteral("Нет такого файла или папки")))) << write.toStdString();
    }
}

// Every sentence a service makes, said from its data in Russian and Spanish; none keeps an
// English word.
TEST_F(InterfaceLanguageTest, EverySentenceOfTheServicesIsSaidFromItsData)
{
    using S = ServiceMessage::Sentence;
    // Every helper below uses this one item, which every expected text shows as «/m/x».
    const QString item = QStringLiteral("/m/x");
    // denied attaches EACCES, so its expected texts end in the language's "permission denied"
    // wording.
    const auto denied = [&](S sentence) { return ServiceMessage{.sentence = sentence, .item = item, .systemError = EACCES}; };
    const auto only = [&](S sentence) { return ServiceMessage{.sentence = sentence, .item = item}; };
    // causedBy nests a message as the cause; the expected texts show the outer sentence, a colon,
    // then the inner one.
    const auto causedBy = [](S sentence, const ServiceMessage &inner) {
        return ServiceMessage{.sentence = sentence, .inner = std::make_shared<const ServiceMessage>(inner)};
    };
    // A write that failed with ENOSPC, used as the cause of several outer sentences.
    const ServiceMessage fullDisk{.sentence = S::cannotWrite, .item = item, .systemError = ENOSPC};
    struct Case {
        ServiceMessage message;
        const char16_t *ru;
        const char16_t *es;
    };
    // Each case pairs one message with its expected Russian and Spanish text;
    // storeFolderUncreatable appears both with and without a system error, which ends in a reason
    // or in a full stop.
    const Case cases[] = {
        {denied(S::cannotRead), u"Не удалось прочитать «/m/x»: Доступ запрещён", u"No se pudo leer «/m/x»: Permiso denegado"},
        {denied(S::cannotWrite), u"Не удалось записать «/m/x»: Доступ запрещён", u"No se pudo escribir «/m/x»: Permiso denegado"},
        {denied(S::cannotReplace), u"Не удалось заменить «/m/x»: Доступ запрещён", u"No se pudo reemplazar «/m/x»: Permiso denegado"},
        {denied(S::cannotKeepOwner), u"Не удалось сохранить владельца «/m/x»: Доступ запрещён",
         u"No se pudo conservar el propietario de «/m/x»: Permiso denegado"},
        {denied(S::cannotSetPermissions), u"Не удалось задать права доступа к «/m/x»: Доступ запрещён",
         u"No se pudieron establecer los permisos de «/m/x»: Permiso denegado"},
        {denied(S::cannotFlush), u"Не удалось сбросить на диск «/m/x»: Доступ запрещён",
         u"No se pudo volcar al disco «/m/x»: Permiso denegado"},
        {denied(S::cannotCreateTemporaryBeside), u"Не удалось создать временный файл рядом с «/m/x»: Доступ запрещён",
         u"No se pudo crear un archivo temporal junto a «/m/x»: Permiso denegado"},
        {denied(S::cannotCreateTemporaryFileIn), u"Не удалось создать временный файл в «/m/x»: Доступ запрещён",
         u"No se pudo crear un archivo temporal en «/m/x»: Permiso denegado"},
        {denied(S::cannotCreateTemporaryFolderIn), u"Не удалось создать временную папку в «/m/x»: Доступ запрещён",
         u"No se pudo crear una carpeta temporal en «/m/x»: Permiso denegado"},
        {denied(S::cannotCreateFolder), u"Не удалось создать папку «/m/x»: Доступ запрещён",
         u"No se pudo crear la carpeta «/m/x»: Permiso denegado"},
        {denied(S::cannotReadAttributes), u"Не удалось прочитать расширенные атрибуты «/m/x»: Доступ запрещён",
         u"No se pudieron leer los atributos extendidos de «/m/x»: Permiso denegado"},
        {denied(S::cannotKeepAttributes), u"Не удалось сохранить расширенные атрибуты «/m/x»: Доступ запрещён",
         u"No se pudieron conservar los atributos extendidos de «/m/x»: Permiso denegado"},
        {denied(S::cannotLink), u"Не удалось создать ссылку на «/m/x»: Доступ запрещён",
         u"No se pudo crear un enlace a «/m/x»: Permiso denegado"},
        {denied(S::cannotMoveTo), u"Не удалось переместить файл в «/m/x»: Доступ запрещён",
         u"No se pudo mover el archivo a «/m/x»: Permiso denegado"},
        {denied(S::cannotUseTrashFolder), u"Не удалось использовать папку Корзины «/m/x»: Доступ запрещён",
         u"No se pudo usar la carpeta de la Papelera «/m/x»: Permiso denegado"},
        {only(S::trashNotFound), u"Корзина не найдена", u"No se encontró la Papelera"},
        {only(S::noDataFolderForTrash), u"Нет папки данных для Корзины", u"No hay carpeta de datos para la Papelera"},
        {ServiceMessage{.sentence = S::storeUnopenable, .item = item, .storeCause = ServiceMessage::StoreCause::notALibrary},
         u"Не удалось открыть хранилище библиотеки «/m/x»: файл не является библиотекой Quorvel",
         u"No se pudo abrir el almacén de la biblioteca «/m/x»: el archivo no es una biblioteca de Quorvel"},
        {causedBy(S::storeKeptUnsaved, ServiceMessage{.sentence = S::storeUnopenable, .item = item, .sqliteResult = 26}),
         u"Не удалось открыть хранилище библиотеки «/m/x»: файл не является базой данных. Библиотека не сохраняется, "
         u"чтобы существующий файл остался как есть.",
         u"No se pudo abrir el almacén de la biblioteca «/m/x»: el archivo no es una base de datos. La biblioteca no se "
         u"guarda, para que el archivo existente quede como está."},
        {denied(S::storeFolderUncreatable), u"Не удалось создать папку «/m/x»: Доступ запрещён",
         u"No se pudo crear la carpeta «/m/x»: Permiso denegado"},
        {only(S::storeFolderUncreatable), u"Не удалось создать папку «/m/x».", u"No se pudo crear la carpeta «/m/x»."},
        {denied(S::couldNotRead), u"Не удалось прочитать «/m/x»: Доступ запрещён", u"No se pudo leer «/m/x»: Permiso denegado"},
        {denied(S::couldNotWrite), u"Не удалось записать «/m/x»: Доступ запрещён", u"No se pudo escribir «/m/x»: Permiso denegado"},
        {denied(S::couldNotCreateFolder), u"Не удалось создать папку «/m/x»: Доступ запрещён",
         u"No se pudo crear la carpeta «/m/x»: Permiso denegado"},
        {only(S::notARegularFile), u"Не удалось прочитать «/m/x»: это не обычный файл.",
         u"No se pudo leer «/m/x»: no es un archivo normal."},
        {only(S::artworkTooLarge), u"Не удалось использовать «/m/x» как обложку: файл больше 50 МБ.",
         u"No se pudo usar «/m/x» como portada: el archivo ocupa más de 50 MB."},
        {only(S::artworkNotAnImage),
         u"Не удалось использовать «/m/x» как обложку: файл не является изображением, которое можно показать.",
         u"No se pudo usar «/m/x» como portada: el archivo no es una imagen que se pueda mostrar."},
        {causedBy(S::conversionSaveFailed, fullDisk),
         u"Не удалось сохранить сконвертированный файл в папку назначения: Не удалось записать «/m/x»: На диске не осталось места",
         u"No se pudo guardar el archivo convertido en el destino: No se pudo escribir «/m/x»: No queda espacio en el disco"},
        {only(S::destinationIsSource),
         u"Назначение «/m/x» — это сам исходный файл: файл нельзя конвертировать сам в себя.",
         u"El destino «/m/x» es el propio archivo de origen: un archivo no se puede convertir sobre sí mismo."},
        {only(S::destinationNotLocal), u"Назначение не является локальным файлом.", u"El destino no es un archivo local."},
        {causedBy(S::conversionSaveFailed, ServiceMessage{.sentence = S::destinationNotLocal}),
         u"Не удалось сохранить сконвертированный файл в папку назначения: Назначение не является локальным файлом.",
         u"No se pudo guardar el archivo convertido en el destino: El destino no es un archivo local."},
        // ffmpeg's lines stay its own, but for the system's words in them.
        {ServiceMessage{.sentence = S::ffmpegFailed, .reason = u"Error writing trailer: "_qs + untranslatedErrorText(ENOSPC),
                        .exitCode = 234},
         u"Сбой выполнения FFmpeg, код 234:\nError writing trailer: На диске не осталось места",
         u"La ejecución de FFmpeg falló con el código 234:\nError writing trailer: No queda espacio en el disco"},
        {only(S::ffmpegMissing),
         u"Не найдена программа командной строки «ffmpeg». Quorvel нужен FFmpeg для конвертации и изменения метаданных. "
         u"Установите его (например, «sudo apt install ffmpeg») или поместите рядом с приложением.",
         u"Falta la herramienta de línea de órdenes «ffmpeg». Quorvel necesita FFmpeg para la conversión y la edición de "
         u"metadatos. Instálela (p. ej., «sudo apt install ffmpeg») o colóquela junto a la aplicación."},
        {only(S::conversionFailed), u"Конвертация не удалась.", u"La conversión falló."},
        {causedBy(S::tagReplaceFailed, fullDisk),
         u"Не удалось заменить исходный файл обновлённым: Не удалось записать «/m/x»: На диске не осталось места",
         u"No se pudo reemplazar el archivo original por el actualizado: No se pudo escribir «/m/x»: No queda espacio en el disco"},
        {causedBy(S::tagReadFailed, denied(S::cannotRead)),
         u"Не удалось прочитать аудиофайл для записи тегов: Не удалось прочитать «/m/x»: Доступ запрещён",
         u"No se pudo leer el archivo de audio para etiquetarlo: No se pudo leer «/m/x»: Permiso denegado"},
        {causedBy(S::tagArtworkReadFailed, ServiceMessage{.sentence = S::cannotRead, .item = item, .systemError = ENOENT}),
         u"Не удалось прочитать файл обложки: Не удалось прочитать «/m/x»: Нет такого файла или папки",
         u"No se pudo leer el archivo de portada: No se pudo leer «/m/x»: No existe el archivo o la carpeta"},
        {ServiceMessage{.sentence = S::systemError, .systemError = EROFS}, u"Файловая система доступна только для чтения",
         u"Sistema de archivos de solo lectura"},
    };
    // Collects every sentence used as an outer message, so the loop at the end can find sentences
    // with no case.
    QSet<int> covered;
    for (const Case &c : cases) {
        // Failures are labelled with the message's English text.
        SCOPED_TRACE(c.message.english().toStdString());
        covered.insert(int(c.message.sentence));
        loc->setLang(AppLanguage::ru);
        EXPECT_EQ(localizedServiceMessage(*loc, c.message), QString::fromUtf16(c.ru));
        // Standing in a longer text, as the status line shows it.
        EXPECT_EQ(localizedServiceText(*loc, u"Ошибка: "_qs + c.message.english(), {c.message}),
                  u"Ошибка: "_qs + QString::fromUtf16(c.ru));
        loc->setLang(AppLanguage::es);
        EXPECT_EQ(localizedServiceMessage(*loc, c.message), QString::fromUtf16(c.es));
    }
    // Walks every value from cannotRead to systemError, so a sentence added in that range without
    // a case fails here.
    for (int sentence = int(S::cannotRead); sentence <= int(S::systemError); ++sentence)
        EXPECT_TRUE(covered.contains(sentence)) << "sentence " << sentence << " is said in no case";
}

TEST_F(InterfaceLanguageTest, ServiceAndSystemErrorsReadInTheInterfaceLanguage)
{
    // These reasons come from strerror in the process's current locale, the same way the code
    // under test would meet them.
    const QString exists = QString::fromLocal8Bit(std::strerror(EEXIST));
    const QString denied = QString::fromLocal8Bit(std::strerror(EACCES));
    const QString noSpace = QString::fromLocal8Bit(std::strerror(ENOSPC));
    const QString readOnly = QString::fromLocal8Bit(std::strerror(EROFS));
    const QString missing = QString::fromLocal8Bit(std::strerror(ENOENT));
    using S = ServiceMessage::Sentence;
    // Three structured messages that the cases embed by their English text.
    const ServiceMessage notAnImage{.sentence = S::artworkNotAnImage, .item = u"/m/a.png"_qs};
    const ServiceMessage unreadable{.sentence = S::couldNotRead, .item = u"/m/b.png"_qs, .systemError = ENOENT};
    const ServiceMessage tooLarge{.sentence = S::artworkTooLarge, .item = u"/m/big.png"_qs};
    struct Case {
        AppLanguage lang;
        QString message;
        QString shown;
        // Empty by default: a bare system reason needs no structured message to be recognised.
        ServiceMessages messages = {};
    };
    // Each case gives a language, the English or mixed input, the expected display text, and any
    // structured messages it embeds. In the two-message case the list order differs from the text
    // order, and each message must still be replaced where it stands. The English case expects the
    // system reason in English even when the desktop locale wrote it in another language. The last
    // case has nothing to replace and must come back unchanged.
    const Case cases[] = {
        // The system's reason after a localized sentence.
        {AppLanguage::ru, u"Не удалось переименовать папку на диске: "_qs + exists,
         u"Не удалось переименовать папку на диске: Файл уже существует"_qs},
        {AppLanguage::es, u"No se pudo renombrar la carpeta en el disco: "_qs + denied,
         u"No se pudo renombrar la carpeta en el disco: Permiso denegado"_qs},
        {AppLanguage::ru, u"Ошибка: "_qs + noSpace, u"Ошибка: На диске не осталось места"_qs},
        {AppLanguage::es, u"x: "_qs + readOnly, u"x: Sistema de archivos de solo lectura"_qs},
        // A service sentence inside a localized one, with its own reason.
        {AppLanguage::ru, u"Не удалось прочитать выбранную обложку: "_qs + notAnImage.english(),
         u"Не удалось прочитать выбранную обложку: Не удалось использовать «/m/a.png» как обложку: файл не является изображением, которое можно показать."_qs,
         {notAnImage}},
        {AppLanguage::ru, u"Не удалось прочитать выбранную обложку: "_qs + unreadable.english(),
         u"Не удалось прочитать выбранную обложку: Не удалось прочитать «/m/b.png»: Нет такого файла или папки"_qs,
         {unreadable}},
        {AppLanguage::es, tooLarge.english(), u"No se pudo usar «/m/big.png» como portada: el archivo ocupa más de 50 MB."_qs,
         {tooLarge}},
        // Two messages in one text, each where it stands.
        {AppLanguage::es, tooLarge.english() + u" / "_qs + unreadable.english(),
         u"No se pudo usar «/m/big.png» como portada: el archivo ocupa más de 50 MB. / No se pudo leer «/m/b.png»: No existe el archivo o la carpeta"_qs,
         {unreadable, tooLarge}},
        // The system's reason in English also where the desktop's locale wrote it in another
        // language; other texts are left alone.
        {AppLanguage::en, u"Could not read “/m/b.png”: "_qs + missing, u"Could not read “/m/b.png”: No such file or directory"_qs},
        {AppLanguage::ru, u"Добавлено треков: 2."_qs, u"Добавлено треков: 2."_qs},
    };
    for (const Case &c : cases) {
        loc->setLang(c.lang);
        SCOPED_TRACE(c.message.toStdString());
        // The structured messages are passed along with the plain text, so embedded English
        // sentences can be rebuilt in the interface language.
        EXPECT_EQ(localizedServiceText(*loc, c.message, c.messages), c.shown);
    }
}

// On a Russian desktop our own errors carry the C library's Russian words and ffmpeg's lines its
// untranslated ones: both read in the interface language.
TEST_F(InterfaceLanguageTest, SystemErrorsInEitherWordingReadInTheInterfaceLanguage)
{
    // Switches the messages locale to Russian for this test, so strerror returns Russian wording;
    // without that locale there is nothing to check.
    qvtest::MessagesLocale russian("ru_RU.UTF-8");
    if (!russian.isValid())
        GTEST_SKIP() << "the ru_RU.UTF-8 locale is not installed";
    // The prefix stays English because no structured message is passed; only the system's reason
    // after it is expected to change.
    const QString prefix = u"Failed to save the converted file to the destination: Error writing trailer: "_qs;
    // Two wordings of the same error: the C library's Russian text and the untranslated text; both
    // must map to the same result.
    for (const QString &noSpace : {QString::fromLocal8Bit(std::strerror(ENOSPC)), untranslatedErrorText(ENOSPC)}) {
        SCOPED_TRACE(noSpace.toStdString());
        loc->setLang(AppLanguage::ru);
        // Here the Russian reason is also the expected Russian output.
        EXPECT_EQ(localizedServiceText(*loc, prefix + noSpace), prefix + u"На диске не осталось места"_qs);
        loc->setLang(AppLanguage::es);
        // The Spanish case shows that either input is recognised as the same error, not merely
        // passed through.
        EXPECT_EQ(localizedServiceText(*loc, prefix + noSpace), prefix + u"No queda espacio en el disco"_qs);
    }
}

} // namespace
