#include "Features/Library/DestinationFolderDialog.h"
#include "UI/FileImporters.h"
#include "support/AsyncTest.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>

using namespace qv;

namespace {

// Runs `act` on the folder chooser once it is open and shown (while the event loop runs on), and
// rejects the chooser if `act` left it open. Lives as long as the test's wait for the answer.
class ChooserDriver {
public:
    explicit ChooserDriver(std::function<void(QFileDialog &)> act) : m_act(std::move(act))
    {
        m_poll.setInterval(10);
        QObject::connect(&m_poll, &QTimer::timeout, [this] {
            auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
            if (!dialog || !dialog->isVisible())
                return;
            m_poll.stop();
            opened = true;
            m_act(*dialog);
            if (dialog->isVisible())
                dialog->reject();
        });
        m_poll.start();
    }
    bool opened = false;

private:
    std::function<void(QFileDialog &)> m_act;
    QTimer m_poll;
};

// Opens a chooser with `open` (which hands it the answer's callback) and waits for its answer;
// the outer none: it never answered (it is then closed, so nothing answers later).
template <typename T>
std::optional<T> answerOf(const std::function<QDialog *(std::function<void(T)>)> &open)
{
    auto answer = std::make_shared<std::optional<T>>();
    QPointer<QDialog> dialog = open([answer](T value) { *answer = std::move(value); });
    const bool answered = qvtest::waitUntil([&] { return answer->has_value(); });
    if (!answered && dialog)
        delete dialog.data();
    return *answer;
}

std::optional<std::optional<QUrl>> chooseFolder(const QString &confirmTitle, QWidget *parent)
{
    return answerOf<std::optional<QUrl>>([&](std::function<void(std::optional<QUrl>)> done) {
        return openFolderChooser(confirmTitle, parent, std::move(done));
    });
}

TEST(FolderChooser, OffersExistingFoldersOnlyOneAtATimeWithTheGivenTitle)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("Music")));

    ChooserDriver driver([&](QFileDialog &dialog) {
        EXPECT_EQ(dialog.fileMode(), QFileDialog::Directory);
        EXPECT_TRUE(dialog.testOption(QFileDialog::ShowDirsOnly));
        EXPECT_EQ(dialog.labelText(QFileDialog::Accept), QStringLiteral("Select"));
        // No way to make a folder from the chooser.
        EXPECT_TRUE(dialog.testOption(QFileDialog::ReadOnly));
        auto *newFolder = dialog.findChild<QAbstractButton *>(QStringLiteral("newFolderButton"));
        ASSERT_NE(newFolder, nullptr);
        EXPECT_FALSE(newFolder->isEnabled());
        // One folder at a time.
        auto *list = dialog.findChild<QAbstractItemView *>(QStringLiteral("listView"));
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(list->selectionMode(), QAbstractItemView::SingleSelection);
        dialog.setDirectory(dir.path());
        // Named in the name field, as a person types it (the dialog's selectFile() leaves the
        // field alone once the field has the keyboard focus, which it may have by now).
        auto *name = dialog.findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        ASSERT_NE(name, nullptr);
        name->setText(QStringLiteral("Music"));
        static_cast<QDialog &>(dialog).accept();
    });
    const std::optional<std::optional<QUrl>> answer = chooseFolder(QStringLiteral("Select"), nullptr);
    EXPECT_TRUE(driver.opened);
    ASSERT_TRUE(answer.has_value()) << "the chooser answered";
    const std::optional<QUrl> &chosen = *answer;
    ASSERT_TRUE(chosen);
    ASSERT_TRUE(chosen->isLocalFile());
    EXPECT_EQ(QDir::cleanPath(chosen->toLocalFile()), QDir::cleanPath(dir.filePath(QStringLiteral("Music"))));
}

TEST(FolderChooser, CancelGivesNoFolder)
{
    ChooserDriver driver([](QFileDialog &dialog) { dialog.reject(); });
    const std::optional<std::optional<QUrl>> answer = chooseFolder(QStringLiteral("Выбрать"), nullptr);
    ASSERT_TRUE(answer.has_value()) << "the chooser answered";
    EXPECT_FALSE(*answer);
    EXPECT_TRUE(driver.opened);
}

TEST(FolderChooser, BothChoosersOpenOverTheirWindowOnly)
{
    QWidget window;
    window.show();
    struct Case {
        const char *what;
        std::function<std::optional<bool>()> ask; // whether a folder came back; none: no answer
    };
    const Case cases[] = {
        {"the folder chooser",
         [&]() -> std::optional<bool> {
             const std::optional<std::optional<QUrl>> answer = chooseFolder(QStringLiteral("Выбрать"), &window);
             if (!answer)
                 return std::nullopt;
             return answer->has_value();
         }},
        {"the output-folder chooser",
         [&]() -> std::optional<bool> {
             DestinationFolderRequest request;
             request.prompt = QStringLiteral("Choose Destination");
             const std::optional<DestinationFolderAnswer> answer =
                 answerOf<DestinationFolderAnswer>([&](std::function<void(DestinationFolderAnswer)> done) {
                     return openDestinationFolderDialog(request, &window, std::move(done));
                 });
             if (!answer)
                 return std::nullopt;
             return answer->confirmed;
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Qt::WindowModality modality = Qt::NonModal;
        QWidget *over = nullptr;
        ChooserDriver driver([&](QFileDialog &dialog) {
            modality = dialog.windowModality();
            over = dialog.parentWidget();
            dialog.reject();
        });
        const std::optional<bool> folderCameBack = c.ask();
        ASSERT_TRUE(folderCameBack.has_value()) << "the chooser answered";
        EXPECT_FALSE(*folderCameBack);
        EXPECT_TRUE(driver.opened);
        EXPECT_EQ(modality, Qt::WindowModal) << "opened with open(), not exec()";
        EXPECT_EQ(over, &window);
    }
}

// The choosers return as soon as they are shown: nothing waits in a loop of its own for them to
// close; the answer comes once, when they close, and they are deleted afterwards.
TEST(FolderChooser, ChoosersOpenWithoutWaitingAndAnswerOnceWhenClosed)
{
    QWidget window;
    window.show();
    struct Case {
        const char *what;
        std::function<QDialog *(std::function<void(bool)> closed)> open; // closed(whether confirmed)
    };
    const Case cases[] = {
        {"the folder chooser",
         [&](std::function<void(bool)> closed) {
             return openFolderChooser(QStringLiteral("Выбрать"), &window,
                                      [closed](std::optional<QUrl> folder) { closed(folder.has_value()); });
         }},
        {"the output-folder chooser",
         [&](std::function<void(bool)> closed) {
             DestinationFolderRequest request;
             request.prompt = QStringLiteral("Choose Destination");
             return openDestinationFolderDialog(request, &window,
                                                [closed](DestinationFolderAnswer answer) { closed(answer.confirmed); });
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        int answers = 0;
        bool confirmed = true;
        QPointer<QDialog> dialog = c.open([&](bool ok) {
            ++answers;
            confirmed = ok;
        });
        ASSERT_FALSE(dialog.isNull());
        EXPECT_TRUE(dialog->isVisible()) << "shown when the call returns";
        EXPECT_EQ(answers, 0) << "no answer before it closes";
        dialog->reject();
        EXPECT_EQ(answers, 1);
        EXPECT_FALSE(confirmed);
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(dialog.isNull()) << "deleted after it closed";
        EXPECT_EQ(answers, 1) << "answered once";
    }
}

// A folder's path typed the moment the chooser appears, before its window has the keyboard
// focus, and confirmed with Return: the field keeps what was typed, and that folder is chosen
// (not the folders along its path, which the list selects as they are typed).
TEST(FolderChooser, ATypedFolderCountsWhenTheChooserHasNoFocusYet)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("Music/Sets")));
    const QString typed = dir.filePath(QStringLiteral("Music/Sets"));
    QWidget window;
    window.show();
    struct Case {
        const char *what;
        std::function<QDialog *(std::function<void(std::optional<QUrl>)> done)> open;
    };
    const Case cases[] = {
        {"the folder chooser",
         [&](std::function<void(std::optional<QUrl>)> done) {
             return openFolderChooser(QStringLiteral("Выбрать"), &window, std::move(done));
         }},
        {"the output-folder chooser",
         [&](std::function<void(std::optional<QUrl>)> done) {
             DestinationFolderRequest request;
             request.prompt = QStringLiteral("Choose Destination");
             return openDestinationFolderDialog(request, &window, [done](DestinationFolderAnswer answer) {
                 done(answer.confirmed ? answer.folder : std::nullopt);
             });
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        auto answer = std::make_shared<std::optional<std::optional<QUrl>>>();
        QPointer<QDialog> dialog = c.open([answer](std::optional<QUrl> folder) { *answer = folder; });
        ASSERT_FALSE(dialog.isNull());
        auto *edit = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        ASSERT_NE(edit, nullptr);
        // Shown, but no event has run since it opened: the focus has not arrived.
        ASSERT_TRUE(dialog->isVisible());
        ASSERT_FALSE(edit->hasFocus());
        QTest::keyClicks(edit, typed);
        EXPECT_EQ(edit->text().toStdString(), typed.toStdString()) << "the field holds what was typed";
        QTest::keyClick(edit, Qt::Key_Return);
        const bool answered = qvtest::waitUntil([&] { return answer->has_value(); });
        if (!answered && dialog)
            delete dialog.data();
        ASSERT_TRUE(answered) << "Return closed the chooser";
        ASSERT_TRUE(answer->has_value() && answer->value().has_value()) << "with a folder";
        EXPECT_EQ(QDir::cleanPath(answer->value()->toLocalFile()).toStdString(), QDir::cleanPath(typed).toStdString());
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

} // namespace
