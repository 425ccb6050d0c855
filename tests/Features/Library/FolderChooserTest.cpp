#include "Features/Library/DestinationFolderDialog.h"
#include "Features/Main/FileImporters.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QTemporaryDir>
#include <QTimer>

#include <functional>

using namespace qv;

namespace {

// Runs `act` on the folder chooser once it is open, from inside its own modal loop, and
// rejects the chooser if `act` left it open. Lives as long as the test's call of the chooser.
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
        dialog.selectFile(QStringLiteral("Music"));
        static_cast<QDialog &>(dialog).accept();
    });
    const std::optional<QUrl> chosen = chooseFolderWithDialog(QStringLiteral("Select"), nullptr);
    EXPECT_TRUE(driver.opened);
    ASSERT_TRUE(chosen);
    ASSERT_TRUE(chosen->isLocalFile());
    EXPECT_EQ(QDir::cleanPath(chosen->toLocalFile()), QDir::cleanPath(dir.filePath(QStringLiteral("Music"))));
}

TEST(FolderChooser, CancelGivesNoFolder)
{
    ChooserDriver driver([](QFileDialog &dialog) { dialog.reject(); });
    EXPECT_FALSE(chooseFolderWithDialog(QStringLiteral("Выбрать"), nullptr));
    EXPECT_TRUE(driver.opened);
}

TEST(FolderChooser, BothChoosersOpenOverTheirWindowOnly)
{
    QWidget window;
    window.show();
    struct Case {
        const char *what;
        std::function<bool()> ask; // whether a folder came back
    };
    const Case cases[] = {
        {"the folder chooser", [&] { return chooseFolderWithDialog(QStringLiteral("Выбрать"), &window).has_value(); }},
        {"the output-folder chooser",
         [&] {
             DestinationFolderRequest request;
             request.prompt = QStringLiteral("Choose Destination");
             return showDestinationFolderDialog(request, &window).confirmed;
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
        EXPECT_FALSE(c.ask());
        EXPECT_TRUE(driver.opened);
        EXPECT_EQ(modality, Qt::WindowModal) << "opened with open(), not exec()";
        EXPECT_EQ(over, &window);
    }
}

} // namespace
