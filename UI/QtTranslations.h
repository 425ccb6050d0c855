#pragma once

#include <QObject>
#include <QString>

class QTranslator;

namespace qv {

class Localization;

// Qt's own texts (the file and folder choosers, a text field's context menu, the standard
// buttons) in the interface language: loads Qt's translation of the language when made and
// again at every change of the language. English is Qt's own wording and loads nothing.
class QtTranslations : public QObject {
    Q_OBJECT
public:
    explicit QtTranslations(Localization &loc, QObject *parent = nullptr);
    ~QtTranslations() override;

    // The folder Qt's translations are read from (the system's, unless a test moves it).
    static QString folder();
    // Whether a translation of Qt is loaded now.
    bool isLoaded() const { return m_translator != nullptr; }

private:
    void apply();

    Localization &m_loc;
    QTranslator *m_translator = nullptr;
};

} // namespace qv
