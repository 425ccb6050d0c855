#pragma once

#include "Features/Duplicates/DuplicatesModel.h"

class QWidget;

namespace qv {

class AppViewModel;

// The duplicates screen's view of the library view model: the groups are read straight from it
// (no copy of the tracks is kept here), its change signal is passed on, and a trash request goes
// to its moveTrackToTrash(), which keeps a track whose file could not be moved.
class AppStateDuplicatesModel : public DuplicatesModel {
    Q_OBJECT
public:
    explicit AppStateDuplicatesModel(AppViewModel &viewModel, QObject *parent = nullptr);

    QList<DuplicateGroup> duplicateGroups() const override;
    void moveTrackToTrash(const QUuid &trackId) override;
    // The library error while it is presented (the library screen is not shown meanwhile).
    QString presentedError() const override;
    ServiceMessages presentedErrorServiceMessages() const override;
    void dismissError() override;

private:
    AppViewModel &m_viewModel;
};

// The duplicates screen bound to the library view model and the shared localization; the
// binding lives as long as the screen.
QWidget *makeDuplicatesScreen(AppViewModel &viewModel, QWidget *parent = nullptr);

} // namespace qv
