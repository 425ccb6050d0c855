/*
 * Prepares each inspector test with the dark appearance, button animations turned off, a settings
 * file in a temporary folder and Russian text, then points the fake world's tag and analysis
 * lookups at the tags and analyses tables before it builds the harness and waits for its restore.
 * Tests fill the tables, call load() with fake paths, then makeView(), then select() rows by their
 * library index. select() waits for the cover worker to go idle, so picture checks see a settled
 * state. TearDown drops the view before the harness, because the view was built over the harness's
 * model.
 */
#pragma once

#include "UI/Appearance.h"
#include "support/app/ViewModelFakes.h"
#include "Features/Inspector/InspectorView.h"
#include "Platform/UserDefaults.h"
#include "UI/Controls.h"
#include "Core/Localization/Localization.h"
#include "UI/RowContentCache.h"
#include "support/AsyncTest.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QHash>
#include <QTemporaryDir>

#include <chrono>

#include <memory>

namespace qvtest {

// An inspector over a real view model on the fake services. Tracks are imported from fake
// paths; their tags and analysis come from the two tables, keyed by path.
class InspectorFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fixed appearance and no animation keep grabbed pixels and geometry the same on every
        // run.
        qv::Appearance::shared().setMode(qv::AppearanceMode::dark);
        qv::StyledButton::setAnimationsEnabled(false);
        // The file sits in the fixture's own temporary folder, so each test starts with fresh
        // settings.
        defaults = std::make_shared<qv::UserDefaults>(dir.filePath(QStringLiteral("defaults.conf")));
        loc = std::make_unique<qv::Localization>(defaults);
        loc->setLang(qv::AppLanguage::ru);
        // The lambdas capture this and read the tables when called, so entries a test adds after
        // SetUp but before load() are still seen. A path with no entry gets a default-constructed
        // AudioMetadata.
        world->tagsFor = [this](const QUrl &url) { return tags.value(pathOf(url)); };
        // A path with no entry gives nullopt, which means no analysis at all, not an empty
        // AudioAnalysis.
        world->analysisFor = [this](const QUrl &url) -> std::optional<qv::AudioAnalysis> {
            const auto it = analyses.constFind(pathOf(url));
            if (it == analyses.constEnd())
                return std::nullopt;
            return *it;
        };
        h = std::make_unique<Harness>(world);
        // A fatal failure here skips the test body if the restore never completes.
        ASSERT_TRUE(h->waitRestored());
    }

    void TearDown() override
    {
        // The view holds references to the model and the localization, so it must go before either
        // of them.
        view.reset();
        h.reset();
        // Restored here because the switch is static and would otherwise affect later tests.
        qv::StyledButton::setAnimationsEnabled(true);
    }

    // Imports all paths in one run, then requires exactly one library entry per path, so any path
    // that did not become a track fails here.
    void load(const QStringList &paths)
    {
        QList<QUrl> urls;
        for (const QString &path : paths)
            urls.append(fileURL(path));
        ASSERT_TRUE(h->importAndWait(urls));
        ASSERT_EQ(h->model->library().size(), paths.size());
    }

    void makeView()
    {
        // Processing events after show() lets the first layout and the model-driven updates run
        // before any assertion.
        view = std::make_unique<qv::InspectorView>(*h->model, *loc);
        view->resize(300, 1400);
        view->show();
        QApplication::processEvents();
    }

    qv::AppViewModel &model() { return *h->model; }
    QUuid id(int i) const { return h->model->library()[i].id; }
    // Rows are indices in library order, and an empty list clears the selection.
    void select(std::initializer_list<int> rows)
    {
        QSet<QUuid> ids;
        for (int row : rows)
            ids.insert(id(row));
        h->model->setSelectedAudioFileIDs(ids);
        QApplication::processEvents();
        settleCovers();
    }
    // Pictures are decoded on a worker and shown once they are handed in.
    static void settleCovers()
    {
        // EXPECT rather than ASSERT: if the 30-second wait times out, the failure is recorded but
        // the test goes on.
        EXPECT_TRUE(waitUntil([] { return qv::RowContentService::shared().isIdle(); }, std::chrono::seconds(30)));
    }

    // Members are destroyed in reverse order, so dir and the defaults file inside it outlive
    // everything declared below.
    QTemporaryDir dir;
    std::shared_ptr<qv::UserDefaults> defaults;
    std::unique_ptr<qv::Localization> loc;
    std::shared_ptr<FakeWorld> world = std::make_shared<FakeWorld>();
    // Keyed by the path that pathOf returns for a track's URL, e.g. "/m/a.flac" for
    // fileURL("/m/a.flac").
    QHash<QString, qv::AudioMetadata> tags;
    QHash<QString, qv::AudioAnalysis> analyses;
    std::unique_ptr<Harness> h;
    std::unique_ptr<qv::InspectorView> view;
};

} // namespace qvtest
