/*
 * Builds, for each test, the object graph that a main window needs, backed by a FakeWorld, with
 * the defaults file kept in a temporary directory so no test touches the real profile. MainObjects
 * creates the shared defaults first, then the localization, harness, settings, conversion queue
 * and player that depend on them, and logs every appearance change the settings request.
 * FakeImporters takes the place of the file choosers. Each open records an entry and a live
 * dialog, and answer() later finishes the newest unanswered one, whose finished handler passes the
 * queued choice to the caller's callback.
 */
#pragma once

// What the main layout's and the window's tests share: the shared objects of a window over fake
// library services, on a private profile.

#include "App/AppSettings.h"
#include "UI/Appearance.h"
#include "support/app/ViewModelFakes.h"
#include "Core/Services/AudioConversionEngine.h"
#include "Features/Conversion/ViewModel/ConversionQueueViewModel.h"
#include "UI/FileImporters.h"
#include "Features/Player/ViewModel/PlayerViewModel.h"
#include "Platform/UserDefaults.h"
#include "UI/Controls.h"
#include "Core/Localization/Localization.h"

#include <QDialog>
#include <QLineEdit>
#include <QPointer>
#include <QTemporaryDir>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace qvtest {

struct MainObjects {
    // An engaged storedAppearance is written to the defaults before AppSettings exists, so the
    // settings read it as a value saved by an earlier run; nullopt leaves the key absent.
    explicit MainObjects(std::optional<qv::AppearanceMode> storedAppearance = std::nullopt)
    {
        // Each test starts dark with button animations off; the destructor puts both back so one
        // test's state does not carry into the next.
        qv::Appearance::shared().setMode(qv::AppearanceMode::dark);
        qv::StyledButton::setAnimationsEnabled(false);
        defaults = std::make_shared<qv::UserDefaults>(dir.filePath(QStringLiteral("defaults.conf")));
        if (storedAppearance)
            defaults->setString(QStringLiteral("appearanceMode"),
                                *storedAppearance == qv::AppearanceMode::light ? QStringLiteral("light")
                                                                           : QStringLiteral("dark"));
        // Localization and AppSettings both take the same defaults, so they are built after it;
        // Russian is chosen, so assertions compare Russian text.
        loc = std::make_unique<qv::Localization>(defaults);
        loc->setLang(qv::AppLanguage::ru);
        harness = std::make_unique<Harness>(world, true);
        settings = std::make_unique<qv::AppSettings>(defaults, 4);
        // The handler both logs the mode and applies it, letting tests check how often, and with
        // which mode, the settings changed the appearance.
        settings->setAppearanceHandler([this](qv::AppearanceMode mode) {
            appearanceCalls.push_back(mode);
            qv::Appearance::shared().setMode(mode);
        });
        // The queue is built from *settings; settings is declared before queue, so members are
        // destroyed queue first and settings still exists while the queue goes away.
        queue = std::make_unique<qv::ConversionQueueViewModel>(*settings, std::make_shared<qv::AudioConversionEngine>());
        player = std::make_unique<qv::PlayerViewModel>();
    }
    ~MainObjects()
    {
        qv::StyledButton::setAnimationsEnabled(true);
        qv::Appearance::shared().setMode(qv::AppearanceMode::dark);
    }

    // Reaches the view model the harness holds; valid only while harness lives.
    qv::AppViewModel &model() const { return *harness->model; }

    // Declared first, so destroyed last: the directory holding the defaults file outlives
    // everything built on it.
    QTemporaryDir dir;
    std::shared_ptr<qv::UserDefaults> defaults;
    std::unique_ptr<qv::Localization> loc;
    // Initialized before the constructor body runs, so the harness created there already has the
    // world.
    std::shared_ptr<FakeWorld> world = std::make_shared<FakeWorld>();
    std::unique_ptr<Harness> harness;
    std::unique_ptr<qv::AppSettings> settings;
    std::unique_ptr<qv::ConversionQueueViewModel> queue;
    std::unique_ptr<qv::PlayerViewModel> player;
    std::vector<qv::AppearanceMode> appearanceCalls;
};

// Importers that open an empty dialog and answer when the test says so.
class FakeImporters final : public qv::ImporterPanels {
public:
    struct Opened {
        bool artwork;
        QPointer<QDialog> dialog;
        Done done;
        bool answered = false;
    };

    QDialog *openAudioImporter(QWidget *parent, Done done) override { return open(false, parent, std::move(done)); }
    QDialog *openArtworkImporter(QWidget *parent, Done done) override { return open(true, parent, std::move(done)); }

    // Closes the latest chooser of that kind with the answer (none: cancelled).
    void answer(bool artwork, std::optional<QList<QUrl>> chosen)
    {
        // Walks newest first, so repeated answers for one kind close choosers from latest to
        // earliest; answered entries and the other kind are skipped, and with none left the call
        // does nothing.
        for (auto it = opened.rbegin(); it != opened.rend(); ++it) {
            if (it->artwork != artwork || it->answered)
                continue;
            it->answered = true;
            // The choice is parked in m_next because done() emits finished synchronously, and the
            // finished handler set up in open() is what takes it and calls the callback.
            m_next = std::move(chosen);
            if (QDialog *dialog = it->dialog)
                dialog->done(m_next ? QDialog::Accepted : QDialog::Rejected);
            return;
        }
    }
    // Counts every chooser of that kind ever opened, answered or not, since entries are never
    // removed.
    int count(bool artwork) const
    {
        int n = 0;
        for (const Opened &o : opened)
            n += o.artwork == artwork ? 1 : 0;
        return n;
    }

    std::vector<Opened> opened;

private:
    QDialog *open(bool artwork, QWidget *parent, Done done)
    {
        auto *dialog = new QDialog(parent);
        dialog->setObjectName(artwork ? QStringLiteral("fakeArtworkImporter") : QStringLiteral("fakeAudioImporter"));
        // The handler finds its entry by index, not by pointer, because later push_backs may
        // reallocate opened and move the entries.
        const std::size_t index = opened.size();
        opened.push_back({artwork, dialog, done});
        // Runs however the dialog finishes, whether through answer() or because the code under
        // test closed it; it reports whatever answer() last queued, or a cancel when nothing is
        // queued. The dialog is deleted later, so QPointer copies go null only once deferred
        // deletes run.
        QObject::connect(dialog, &QDialog::finished, dialog, [this, dialog, index] {
            opened[index].answered = true;
            dialog->deleteLater();
            const std::optional<QList<QUrl>> chosen = std::exchange(m_next, std::nullopt);
            if (opened[index].done)
                opened[index].done(chosen);
        });
        dialog->open();
        return dialog;
    }

    std::optional<QList<QUrl>> m_next;
};

// The library screen's search field (a stand-in's, or the real screen's first line edit).
inline QLineEdit *searchField(QWidget *screen)
{
    // Tries the field named placeholderSearch first, then falls back to the first line edit found
    // anywhere under the screen; a null screen gives null.
    if (!screen)
        return nullptr;
    if (auto *field = screen->findChild<QLineEdit *>(QStringLiteral("placeholderSearch")))
        return field;
    return screen->findChild<QLineEdit *>();
}

} // namespace qvtest
