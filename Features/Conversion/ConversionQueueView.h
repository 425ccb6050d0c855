#pragma once

#include "Core/Models/ConversionSettings.h"
#include "UI/FileManagerReveal.h"
#include "UI/HoverRow.h"
#include "Core/Localization/Localization.h"
#include "UI/Divider.h"
#include "UI/EmptyStateStack.h"
#include "UI/TextBlock.h"
#include "UI/Theme.h"

#include <QAbstractButton>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QStringList>
#include <QUuid>
#include <QWidget>

#include <memory>
#include <optional>

class QGraphicsOpacityEffect;
class QScrollArea;
class QStackedWidget;
class QVBoxLayout;

namespace qv {

class ConversionQueueViewModel;
class Divider;
class StyledButton;
class TextBlock;

// What a job row's button does for a status.
enum class JobRowAction { cancel, remove, reveal };

// How a row shows a status: the status text's key, the capsule colour (none: the spinner is
// shown in place of a capsule), the button's symbol and help key, and what the button does.
struct JobStatusPresentation {
    QString textKey;
    std::optional<Theme::ColorToken> capsuleColor;
    QString symbol;
    QString helpKey;
    JobRowAction action = JobRowAction::cancel;
};
JobStatusPresentation jobStatusPresentation(ConversionJob::Status status);

// The looked-up status text of the row's capsule.
QString jobStatusText(ConversionJob::Status status, const Localization &loc);

// The format label of a row's detail line: "To:" (looked up), a space and the format's name.
QString jobFormatText(const ConversionJob &job, const Localization &loc);

// Which header buttons show for a list of jobs, and whether clear-completed can be pressed.
struct QueueHeaderState {
    bool showsCancelAll = false;       // some job is queued, preparing or converting
    bool showsClearCompleted = false;  // the list is not empty
    bool clearCompletedEnabled = false; // some job is completed

    friend bool operator==(const QueueHeaderState &, const QueueHeaderState &) = default;
};
QueueHeaderState queueHeaderState(const QList<ConversionJob> &jobs);

// One job of the queue: its file name and detail line, its status capsule (or the spinner while
// it converts) and a button that cancels, removes or reveals it by status. The row follows its
// job through setJob(), so a status change redraws it in place.
class ConversionJobRow : public HoverRow {
    Q_OBJECT
public:
    ConversionJobRow(ConversionJob job, ConversionQueueViewModel &queue, Localization &loc,
                     std::shared_ptr<RevealInFileManager> reveal, QWidget *parent = nullptr);

    const ConversionJob &job() const { return m_job; }
    void setJob(const ConversionJob &job);

    QAbstractButton *actionButton() const { return m_button; }
    bool isShowingSpinner() const;
    QString fileName() const;
    // The file name as painted at the current width (elided at its end).
    QString shownFileName() const;
    QString statusText() const { return jobStatusText(m_job.status, m_loc); }
    // The texts of the detail line: the format label, then "• " and the error's first line that
    // names the cause when the job has one (the row's tooltip is the whole error).
    QStringList detailTexts() const;

    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void act();
    void applyStatus();
    void placeChildren();
    QSizeF capsuleSize() const;
    QRectF infoRect() const;

    ConversionJob m_job;
    ConversionQueueViewModel &m_queue;
    Localization &m_loc;
    std::shared_ptr<RevealInFileManager> m_reveal;
    HoverRowButton *m_button = nullptr;
    QWidget *m_spinner = nullptr;
};

// The conversion queue screen: a header with the queue-wide buttons, then one row per job in
// queue order (each followed by a rule) or, without jobs, the empty state. Rows are kept by
// job id, so a row and its hover stay with their job while other jobs come and go.
class ConversionQueueView : public QWidget {
    Q_OBJECT
public:
    explicit ConversionQueueView(ConversionQueueViewModel &queue, QWidget *parent = nullptr);

    // How a completed job's file is shown in the file manager (tests put a fake here).
    void setRevealFunction(RevealInFileManager reveal);

    bool isShowingEmptyState() const;
    QList<ConversionJobRow *> rows() const;
    ConversionJobRow *rowFor(const QUuid &jobId) const;
    StyledButton *cancelAllButton() const { return m_cancelAll; }
    StyledButton *clearCompletedButton() const { return m_clearCompleted; }
    qreal clearCompletedOpacity() const;
    QScrollArea *scrollArea() const { return m_body.scroll; }
    QWidget *emptyState() const { return m_body.empty; }

    TextBlock *titleBlock() const { return m_title; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    struct Entry {
        QPointer<ConversionJobRow> row;
        QPointer<Divider> divider;
    };

    void sync();
    void retranslate();
    // The title is never cut: when it and the buttons beside it do not fit, the buttons show
    // their glyphs alone (their titles become tooltips).
    void fitHeader();

    ConversionQueueViewModel &m_queue;
    Localization &m_loc;
    std::shared_ptr<RevealInFileManager> m_reveal;
    QWidget *m_header = nullptr;
    TextBlock *m_title = nullptr;
    TextBlock *m_subtitle = nullptr;
    StyledButton *m_cancelAll = nullptr;
    StyledButton *m_clearCompleted = nullptr;
    QGraphicsOpacityEffect *m_clearOpacity = nullptr;
    EmptyStateStack m_body;
    QWidget *m_list = nullptr;
    QVBoxLayout *m_listLayout = nullptr;
    QHash<QUuid, Entry> m_entries;
    QList<QUuid> m_order;
};

} // namespace qv
