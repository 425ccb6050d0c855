#pragma once

#include "Core/Localization/Localization.h"

#include <QLocale>
#include <QObject>
#include <QString>

class QFileDialog;
class QTranslator;

namespace qv {

class Localization;

// Qt's own texts (the file and folder choosers, a text field's context menu, the standard
// buttons) in the interface language: loads Qt's translation of the language when made and
// again at every change of the language, with the few texts the system's catalogue lacks (the
// kind of a folder in a chooser's list). English is Qt's own wording and loads nothing. The
// application's default QLocale follows the language too, so Qt's dates and names of months
// read in it.
class QtTranslations : public QObject {
    Q_OBJECT
public:
    explicit QtTranslations(Localization &loc, QObject *parent = nullptr);
    ~QtTranslations() override;

    // A chooser's list shows its dates in the interface language (Qt writes them in the
    // system's locale otherwise).
    static void localizeFileList(QFileDialog &dialog);

    // The folder Qt's translations are read from (the system's, unless a test moves it).
    static QString folder();
    // Whether a translation of Qt is loaded now.
    bool isLoaded() const { return m_translator != nullptr; }
    // The interface language as a locale.
    static QLocale locale(AppLanguage lang);

private:
    void apply();

    Localization &m_loc;
    QTranslator *m_translator = nullptr;
    QTranslator *m_missing = nullptr;
    QLocale m_previousLocale;
};

} // namespace qv
