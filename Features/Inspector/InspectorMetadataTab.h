#pragma once

#include "App/AppViewModel.h"
#include "Core/Models/MetadataEditDraft.h"

#include <QList>
#include <QWidget>

class QGraphicsOpacityEffect;
class QLabel;
class QLineEdit;

namespace qv {

class Localization;
class ArtworkWell;
class InspectorText;
class StyledButton;

// What a form field stores when its text field writes `written` over `current`: the new text,
// marked when the written flag is set or the text differs from the current one (canonically
// equivalent texts are equal). So the first real change marks the field and no edit unmarks
// it; only a rebuild of the draft does.
MetadataEditField boundFieldWrite(const MetadataEditField &current, const MetadataEditField &written);

// Whether the Save button takes clicks, and its opacity.
struct SaveButtonState {
    bool enabled = false;
    qreal opacity = 0.5;
};
SaveButtonState saveButtonState(bool hasChanges, bool isApplying);

// One labelled tag field: the upper-cased caption (accent with a dot while the field is marked),
// and a one-line text field on a rounded ground whose outline turns accent when marked. The
// field reports what the user types; display() sets what the draft holds without disturbing the
// cursor when the text is already the same.
class MetadataField : public QWidget {
    Q_OBJECT
public:
    MetadataField(const QString &label, bool compact, QWidget *parent = nullptr);

    void setLabel(const QString &label);
    QString label() const { return m_label; }
    void display(const MetadataEditField &field);
    bool isMarked() const { return m_field.isEnabled; }
    QLineEdit *lineEdit() const { return m_edit; }
    bool isCompact() const { return m_compact; }

signals:
    // The whole field as the text field writes it: the flag last shown and the new text.
    void edited(const MetadataEditField &field);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QRectF frameRect() const;

    QString m_label;
    bool m_compact;
    MetadataEditField m_field;
    QLineEdit *m_edit = nullptr;
};

// The tag editor for every selected track: the artwork well, sixteen fields bound to the view
// model's draft, a caption and the Save button. It only binds: the view model rebuilds the draft
// when this tab comes on screen and when the selected set changes while it is shown.
class InspectorMetadataTab : public QWidget {
    Q_OBJECT
public:
    using FieldMember = MetadataEditField MetadataEditDraft::*;

    InspectorMetadataTab(AppViewModel &model, Localization &loc, QWidget *parent = nullptr);

    ArtworkWell *artworkWell() const { return m_well; }
    // The field bound to that member of the draft.
    MetadataField *field(FieldMember member) const;
    // The sixteen fields in the order of the form.
    QList<MetadataField *> fields() const;
    StyledButton *saveButton() const { return m_save; }
    qreal saveButtonOpacity() const;

signals:
    // The Save button asked the view model to write the draft (emitted just before the call).
    void saveRequested();

private:
    void retranslate();
    void refreshDraft();
    void refreshSave();
    void write(FieldMember member, const MetadataEditField &written);

    struct Row {
        FieldMember member;
        MetadataField *field;
        const char16_t *key; // nullptr: the label is shown as written
        const char16_t *literal;
    };

    AppViewModel &m_model;
    Localization &m_loc;
    ArtworkWell *m_well = nullptr;
    QList<Row> m_rows;
    InspectorText *m_caption = nullptr;
    StyledButton *m_save = nullptr;
    QGraphicsOpacityEffect *m_saveOpacity = nullptr;
};

} // namespace qv
