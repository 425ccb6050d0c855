#include "Platform/SystemErrorText.h"
#include "Core/Services/LibraryStoreFile.h"
#include "Platform/FileReplace.h"
#include "Platform/UserDefaults.h"
#include "UI/Localization/Localization.h"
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
        ASSERT_TRUE(dir.isValid());
        loc = std::make_unique<Localization>(
            std::make_shared<UserDefaults>(dir.filePath(QStringLiteral("defaults.conf"))));
    }

    static QStringList menuTexts(QLineEdit &edit)
    {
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
    ASSERT_TRUE(QDir(QtTranslations::folder()).exists(QStringLiteral("qtbase_ru.qm")))
        << "Qt's translations are installed";
    loc->setLang(AppLanguage::ru);
    QtTranslations translations(*loc);
    ASSERT_TRUE(translations.isLoaded());

    // A chooser made now, and one already open when the language changes.
    QFileDialog open;
    open.setOption(QFileDialog::DontUseNativeDialog, true);
    auto *lookIn = open.findChild<QLabel *>(QStringLiteral("lookInLabel"));
    auto *fileType = open.findChild<QLabel *>(QStringLiteral("fileTypeLabel"));
    ASSERT_TRUE(lookIn && fileType);
    QLineEdit field;

    struct Case {
        AppLanguage lang;
        const char16_t *lookIn;
        const char16_t *fileType;
        const char16_t *undo;
        const char16_t *selectAll;
        bool loaded;
    };
    const Case cases[] = {
        {AppLanguage::ru, u"Перейти к:", u"Типы файлов:", u"&Отменить действие", u"Выделить всё", true},
        {AppLanguage::en, u"Look in:", u"Files of type:", u"&Undo", u"Select All", false},
        {AppLanguage::es, u"Ver en:", u"Ficheros de tipo:", u"&Deshacer", u"Seleccionar todo", true},
        {AppLanguage::ru, u"Перейти к:", u"Типы файлов:", u"&Отменить действие", u"Выделить всё", true},
    };
    for (const Case &c : cases) {
        loc->setLang(c.lang);
        QApplication::processEvents();
        SCOPED_TRACE(rawValue(c.lang).toStdString());
        EXPECT_EQ(translations.isLoaded(), c.loaded);
        EXPECT_EQ(lookIn->text(), QString::fromUtf16(c.lookIn));
        EXPECT_EQ(fileType->text(), QString::fromUtf16(c.fileType));
        const QStringList menu = menuTexts(field);
        ASSERT_FALSE(menu.isEmpty());
        EXPECT_EQ(menu.first(), QString::fromUtf16(c.undo));
        EXPECT_TRUE(menu.contains(QString::fromUtf16(c.selectAll))) << menu.join(u'|').toStdString();
    }
}

TEST_F(InterfaceLanguageTest, ChoosersListKindsAndDatesInTheInterfaceLanguage)
{
    QTemporaryDir folder;
    ASSERT_TRUE(QDir(folder.path()).mkpath(QStringLiteral("Album")));
    QFileDialog chooser;
    chooser.setOption(QFileDialog::DontUseNativeDialog, true);
    QtTranslations::localizeFileList(chooser);
    chooser.setDirectory(folder.path());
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
    auto *files = qobject_cast<QFileSystemModel *>(chooser.findChild<QFileSystemModel *>());
    ASSERT_NE(files, nullptr);
    // The list fills from a worker thread.
    QModelIndex album;
    for (int tries = 0; tries < 3000 && !album.isValid(); ++tries) {
        QApplication::processEvents(QEventLoop::AllEvents, 10);
        const QModelIndex found = files->index(folder.filePath(QStringLiteral("Album")));
        if (found.isValid() && !files->index(found.row(), 2, found.parent()).data().toString().isEmpty())
            album = chooser.proxyModel()->mapFromSource(found);
    }
    ASSERT_TRUE(album.isValid());
    const QDateTime modified = QFileInfo(folder.filePath(QStringLiteral("Album"))).lastModified();
    for (const auto &c : cases) {
        SCOPED_TRACE(rawValue(c.lang).toStdString());
        loc->setLang(c.lang);
        QApplication::processEvents();
        EXPECT_EQ(QLocale().name(), c.locale.name()) << "the default locale is the interface language's";
        EXPECT_EQ(list->index(album.row(), 2, album.parent()).data().toString(), QString::fromUtf16(c.folderKind));
        EXPECT_EQ(list->index(album.row(), 3, album.parent()).data().toString(),
                  c.locale.toString(modified, QLocale::ShortFormat));
    }
}

// The services' own errors, as they make them: the screens say them from their data, in the
// interface language, while the stored text stays English.
TEST_F(InterfaceLanguageTest, ServiceErrorsAreSaidFromTheirData)
{
    QTemporaryDir folder;
    // A library store that is no database.
    const QString storePath = folder.filePath(QStringLiteral("library.store"));
    {
        QFile file(storePath);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(64, 'x'));
    }
    QString storeError;
    try {
        qv::store::LibraryStoreFile store(storePath, {});
        store.openAtStart();
        store.save({});
    } catch (const ServiceError &error) {
        storeError = error.userMessage();
    }
    ASSERT_FALSE(storeError.isEmpty());
    EXPECT_TRUE(storeError.startsWith(QStringLiteral("The library store"))) << "stored in English";

    // A write into a folder that is not there.
    const QString missing = folder.filePath(QStringLiteral("gone/a.txt"));
    QString writeError;
    try {
        replaceFileContents(missing, "data");
    } catch (const FileOperationError &error) {
        writeError = error.userMessage();
    }
    ASSERT_FALSE(writeError.isEmpty());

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
        EXPECT_EQ(localizedServiceText(*loc, storeError), c.store);
        // Quoted in a longer message, as the status line shows it.
        EXPECT_EQ(localizedServiceText(*loc, u"x: "_qs + storeError), u"x: "_qs + c.store);
        const QString write = localizedServiceText(*loc, writeError);
        EXPECT_FALSE(write.contains(QString::fromUtf16(c.noEnglishWord))) << write.toStdString();
        EXPECT_TRUE(write.contains(u"«"_qs + folder.filePath(QStringLiteral("gone"))) || write.contains(u"«"_qs + missing))
            << write.toStdString();
        EXPECT_TRUE(write.contains(loc->text(QStringLiteral("Нет такого файла или папки")))) << write.toStdString();
    }
}

TEST_F(InterfaceLanguageTest, ServiceAndSystemErrorsReadInTheInterfaceLanguage)
{
    const QString exists = QString::fromLocal8Bit(std::strerror(EEXIST));
    const QString denied = QString::fromLocal8Bit(std::strerror(EACCES));
    const QString noSpace = QString::fromLocal8Bit(std::strerror(ENOSPC));
    const QString readOnly = QString::fromLocal8Bit(std::strerror(EROFS));
    const QString missing = QString::fromLocal8Bit(std::strerror(ENOENT));
    struct Case {
        AppLanguage lang;
        QString message;
        QString shown;
    };
    const Case cases[] = {
        // The system's reason after a localized sentence.
        {AppLanguage::ru, u"Не удалось переименовать папку на диске: "_qs + exists,
         u"Не удалось переименовать папку на диске: Файл уже существует"_qs},
        {AppLanguage::es, u"No se pudo renombrar la carpeta en el disco: "_qs + denied,
         u"No se pudo renombrar la carpeta en el disco: Permiso denegado"_qs},
        {AppLanguage::ru, u"Ошибка: "_qs + noSpace, u"Ошибка: На диске не осталось места"_qs},
        {AppLanguage::es, u"x: "_qs + readOnly, u"x: Sistema de archivos de solo lectura"_qs},
        // A service sentence inside a localized one, with its own reason.
        {AppLanguage::ru,
         u"Не удалось прочитать выбранную обложку: Could not use “/m/a.png” as artwork: the file is not an image that can be shown."_qs,
         u"Не удалось прочитать выбранную обложку: Не удалось использовать «/m/a.png» как обложку: файл не является изображением, которое можно показать."_qs},
        {AppLanguage::ru, u"Не удалось прочитать выбранную обложку: Could not read “/m/b.png”: "_qs + missing,
         u"Не удалось прочитать выбранную обложку: Не удалось прочитать «/m/b.png»: Нет такого файла или папки"_qs},
        {AppLanguage::es, u"Could not use “/m/big.png” as artwork: the file is larger than 50 MB."_qs,
         u"No se pudo usar «/m/big.png» como portada: el archivo ocupa más de 50 MB."_qs},
        // English sentences stay as the services wrote them, the system's reason in English
        // also where the desktop's locale wrote it in another language; other texts are left
        // alone.
        {AppLanguage::en, u"Could not read “/m/b.png”: "_qs + missing, u"Could not read “/m/b.png”: No such file or directory"_qs},
        {AppLanguage::ru, u"Добавлено треков: 2."_qs, u"Добавлено треков: 2."_qs},
    };
    for (const Case &c : cases) {
        loc->setLang(c.lang);
        SCOPED_TRACE(c.message.toStdString());
        EXPECT_EQ(localizedServiceText(*loc, c.message), c.shown);
    }
}

// On a Russian desktop our own errors carry the C library's Russian words and ffmpeg's lines its
// untranslated ones: both read in the interface language.
TEST_F(InterfaceLanguageTest, SystemErrorsInEitherWordingReadInTheInterfaceLanguage)
{
    qvtest::MessagesLocale russian("ru_RU.UTF-8");
    if (!russian.isValid())
        GTEST_SKIP() << "the ru_RU.UTF-8 locale is not installed";
    const QString prefix = u"Failed to save the converted file to the destination: Error writing trailer: "_qs;
    for (const QString &noSpace : {QString::fromLocal8Bit(std::strerror(ENOSPC)), untranslatedErrorText(ENOSPC)}) {
        SCOPED_TRACE(noSpace.toStdString());
        loc->setLang(AppLanguage::ru);
        EXPECT_EQ(localizedServiceText(*loc, prefix + noSpace), prefix + u"На диске не осталось места"_qs);
        loc->setLang(AppLanguage::es);
        EXPECT_EQ(localizedServiceText(*loc, prefix + noSpace), prefix + u"No queda espacio en el disco"_qs);
    }
}

} // namespace
