#include "support/TestMain.h"

#include "UI/Style.h"

#include <QApplication>

// Shared main of the widget tests: a QApplication with the style the application uses.
int main(int argc, char **argv)
{
    return qvtest::runTestMain<QApplication>(argc, argv, {}, [] {
        QApplication::setStyle(new qv::Style);
    });
}
