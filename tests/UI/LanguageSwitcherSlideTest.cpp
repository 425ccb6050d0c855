/*
 * Checks that clicking a segment of the language switcher sets the language at once, while the
 * highlight slides there over time. With animations off, the highlight jumps. Localization stores
 * its choice in a settings file in a temporary folder. The highlight position is measured in
 * segments, so segment 2 sits at 2.0; the loop visits segments 2, 1 and 0, each step starting
 * where the last ended.
 */
#include "Platform/UserDefaults.h"
#include "UI/Controls.h"
#include "UI/LanguageSwitcher.h"
#include "support/AsyncTest.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <memory>

using namespace qv;

namespace {

TEST(LanguageSwitcherSlide, TheHighlightSlidesToTheNewLanguageWhileTheTextsChangeAtOnce)
{
    QTemporaryDir dir;
    Localization loc(std::make_shared<UserDefaults>(dir.filePath(QStringLiteral("d.conf"))));
    loc.setLang(AppLanguage::ru);
    // Animations are a global switch on StyledButton; they are turned back on at the end so later
    // tests see the same setting.
    StyledButton::setAnimationsEnabled(true);
    LanguageSwitcher switcher(loc);
    switcher.resize(200, switcher.sizeHint().height());
    switcher.show();
    QApplication::processEvents();
    // ru is the first segment, so the highlight rests at 0.
    EXPECT_EQ(switcher.highlightPosition(), 0.0);

    struct Case {
        int segment;
        AppLanguage lang;
    };
    for (const Case &c : {Case{2, AppLanguage::es}, Case{1, AppLanguage::en}, Case{0, AppLanguage::ru}}) {
        SCOPED_TRACE(c.segment);
        const qreal from = switcher.highlightPosition();
        QTest::mouseClick(&switcher, Qt::LeftButton, {}, switcher.segmentRect(c.segment).center().toPoint());
        EXPECT_EQ(loc.lang(), c.lang) << "the language changes at once";
        EXPECT_TRUE(switcher.isSliding());
        EXPECT_EQ(switcher.highlightPosition(), from) << "the highlight starts where it was";
        // Every position on the way lies between the two segments.
        qreal lowest = std::min(from, qreal(c.segment)), highest = std::max(from, qreal(c.segment));
        bool between = true;
        // Samples the position on every poll and clears between if any sample strays past either
        // end by more than 1e-9; polling stops once sliding ends or 30 seconds pass.
        ASSERT_TRUE(qvtest::waitUntil(
            [&] {
                const qreal at = switcher.highlightPosition();
                between = between && at >= lowest - 1e-9 && at <= highest + 1e-9;
                return !switcher.isSliding();
            },
            std::chrono::seconds(30)));
        EXPECT_TRUE(between);
        EXPECT_DOUBLE_EQ(switcher.highlightPosition(), c.segment);
    }

    // With animations off, the highlight jumps.
    StyledButton::setAnimationsEnabled(false);
    // Setting the language directly, without a click, also moves the highlight; es is segment 2.
    loc.setLang(AppLanguage::es);
    EXPECT_FALSE(switcher.isSliding());
    EXPECT_DOUBLE_EQ(switcher.highlightPosition(), 2.0);
    StyledButton::setAnimationsEnabled(true);
}

} // namespace
