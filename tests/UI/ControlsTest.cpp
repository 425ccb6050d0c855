/*
 * Checks how StyledButton, SearchField, Panel, SectionLabel and the Icons helpers paint and size
 * themselves. Each widget is placed on a host with a known background and captured with
 * grabWidget, and sampled pixels are compared, within colorNear's tolerance, to colours built from
 * Theme with the over compositing helper. The fixture sets dark appearance and turns button
 * animations off before each test, then turns them back on after it. The press-animation test
 * switches them on itself so it can time the transition.
 */
#include "UI/Appearance.h"
#include "UI/Controls.h"
#include "UI/Icons.h"
#include "UI/Theme.h"
#include "WidgetProbe.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFontInfo>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QRawFont>
#include <QTest>

using namespace qv;
using qv::test::colorNear;
using qv::test::grabWidget;
using qv::test::over;

namespace {

// Blends each channel linearly and rounds it; alpha is dropped, so the result is opaque. For
// example, a red of 100 blended towards 200 at t = 0.25 gives 125.
QColor mixColor(const QColor &a, const QColor &b, double t)
{
    return QColor(int(std::lround(a.red() + (b.red() - a.red()) * t)),
                  int(std::lround(a.green() + (b.green() - a.green()) * t)),
                  int(std::lround(a.blue() + (b.blue() - a.blue()) * t)));
}

// A button on a plain background of bgPrimary, so translucent fills can be predicted.
struct Stage {
    // The palette fill gives the host a bgPrimary background, and zero margins plus resizing to
    // the button's size hint make the button cover the host. Translucent button fills therefore
    // blend over one known colour.
    explicit Stage(ButtonKind kind, const QString &title = QStringLiteral("Импорт"))
    {
        host.setAutoFillBackground(true);
        QPalette p = host.palette();
        p.setColor(QPalette::Window, Theme::Colors::bgPrimary());
        host.setPalette(p);
        auto *layout = new QHBoxLayout(&host);
        layout->setContentsMargins(0, 0, 0, 0);
        button = new StyledButton(kind, title);
        layout->addWidget(button);
        host.resize(button->sizeHint());
    }
    QWidget host;
    // Owned by host once the layout adds it; the pointer is only used for setting state.
    StyledButton *button;
};

class ControlsTest : public ::testing::Test {
protected:
    // Animations are off so that setDown and pressed() jump straight to the final pressed look
    // before the grab. The setting is static, so TearDown must restore it or later tests would
    // inherit it.
    void SetUp() override
    {
        Appearance::shared().setMode(AppearanceMode::dark);
        StyledButton::setAnimationsEnabled(false);
    }
    void TearDown() override { StyledButton::setAnimationsEnabled(true); }
};

// The accent fill at a point of the shape: the gradient plus the white gloss fading downwards.
QColor accentAt(QPointF local, QSizeF size)
{
    // Projects the point onto the top-left to bottom-right diagonal, normalised to 0 at the
    // top-left and 1 at the bottom-right. For size 100×20 and point (50, 10): (5000 + 200) /
    // (10000 + 400) = 0.5.
    const double t = (local.x() * size.width() + local.y() * size.height()) /
                     (size.width() * size.width() + size.height() * size.height());
    const QColor base = mixColor(Theme::Colors::accentBright(), Theme::Colors::accentDeep(), t);
    // The gloss alpha is 0.2 at the top edge and 0 at the bottom; at half height it is 0.1.
    const double glossAlpha = 0.2 * (1.0 - local.y() / size.height());
    QColor gloss(255, 255, 255);
    gloss.setAlphaF(float(glossAlpha));
    return over(gloss, base);
}

TEST_F(ControlsTest, GhostButtonsChangeOnlyWithThePressedState)
{
    struct Case {
        ButtonKind kind;
        QColor normal, pressed;
    };
    const QColor bg = Theme::Colors::bgPrimary();
    const QColor red = Theme::Colors::destructive();
    const Case cases[] = {
        {ButtonKind::ghost, over(Theme::withOpacity(Theme::Colors::bgSecondary(), 0.6), bg), Theme::Colors::bgHover()},
        {ButtonKind::destructiveGhost, over(Theme::withOpacity(red, 0.06), bg), over(Theme::withOpacity(red, 0.16), bg)},
    };
    for (const Case &c : cases) {
        Stage stage(c.kind);
        const QString name = c.kind == ButtonKind::ghost ? QStringLiteral("ghost") : QStringLiteral("destructive");
        // Sampled 4 px in at mid-height, inside the fill and clear of the border in column 0.
        const QImage normal = grabWidget(stage.host, name + QStringLiteral("-normal"));
        const QPoint flat(4, normal.height() / 2);
        EXPECT_TRUE(colorNear(normal.pixelColor(flat), c.normal)) << name.toStdString();

        // Setting the down state and emitting pressed() drives the pressed look without mouse
        // events.
        stage.button->setDown(true);
        emit stage.button->pressed();
        const QImage pressed = grabWidget(stage.host, name + QStringLiteral("-pressed"));
        EXPECT_TRUE(colorNear(pressed.pixelColor(flat), c.pressed)) << name.toStdString();
        // The border: brighter when pressed for the ghost, the same red wash for the other.
        const QColor edgeNormal = normal.pixelColor(0, normal.height() / 2);
        // Column 0 holds the border, which the check below compares between the two states.
        const QColor edgePressed = pressed.pixelColor(0, pressed.height() / 2);
        if (c.kind == ButtonKind::ghost)
            EXPECT_GT(edgePressed.red(), edgeNormal.red());
        else
            EXPECT_TRUE(colorNear(edgePressed, over(Theme::withOpacity(red, 0.45), c.pressed)));

        stage.button->setDown(false);
        emit stage.button->released();
        // After release the image must equal the normal one exactly, so pressing leaves nothing
        // behind.
        const QImage released = grabWidget(stage.host, QString());
        EXPECT_EQ(released, normal) << name.toStdString();
    }
}

TEST_F(ControlsTest, AccentButtonDarkensAndShrinksWhenPressed)
{
    Stage stage(ButtonKind::accent, QStringLiteral("Конвертировать"));
    const QImage normal = grabWidget(stage.host, QStringLiteral("accent-normal"));
    // The shadow lies outside the button: its shape is its whole rectangle.
    const QRectF shape = QRectF(stage.button->geometry());
    // The sample sits 5 px in from the left edge, at the vertical centre of the button.
    const QPoint flat(int(shape.left()) + 5, int(shape.center().y()));
    // Adds 0.5 to move to the pixel's centre, then converts to coordinates local to the shape, as
    // accentAt expects.
    const QPointF local = QPointF(flat) + QPointF(0.5, 0.5) - shape.topLeft();
    EXPECT_TRUE(colorNear(normal.pixelColor(flat), accentAt(local, shape.size())));

    stage.button->setDown(true);
    emit stage.button->pressed();
    const QImage pressed = grabWidget(stage.host, QStringLiteral("accent-pressed"));
    // 98.5 % around the centre: the same screen point shows a point a little further out.
    const QPointF c = shape.center();
    // Inverts the 98.5 % scale about the centre. A screen point 100 px from the centre shows the
    // unscaled point about 101.5 px out (100 / 0.985).
    const QPointF scaled = c + (QPointF(flat) + QPointF(0.5, 0.5) - c) / 0.985 - shape.topLeft();
    QColor expected = accentAt(scaled, shape.size());
    // The pressed fill is expected 13 below the scaled gradient in each channel.
    expected = QColor(expected.red() - 13, expected.green() - 13, expected.blue() - 13);
    EXPECT_TRUE(colorNear(pressed.pixelColor(flat), expected));
    // The scaled shape leaves its outermost column to the background and shadow.
    const QColor edge = pressed.pixelColor(int(shape.left()), int(shape.center().y()));
    EXPECT_LT(edge.green(), normal.pixelColor(int(shape.left()), int(shape.center().y())).green());
}

TEST_F(ControlsTest, AnAccentButtonSqueezedToNothingPaintsWithoutWarnings)
{
    QStringList warnings;
    // A capture-less lambda is needed to convert to QtMessageHandler, so the list is reached
    // through a static pointer instead of a capture.
    static QStringList *sink = nullptr;
    sink = &warnings;
    const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &text) {
        if (type != QtDebugMsg)
            sink->append(text);
    });
    // Covers an empty size, a one-pixel size and thin sizes. Each button is painted unpressed and
    // then pressed, so both paint paths meet the degenerate shape.
    for (const QSize size : {QSize(0, 0), QSize(1, 1), QSize(8, 8), QSize(40, 2)}) {
        QWidget host;
        host.resize(60, 40);
        auto *button = new StyledButton(ButtonKind::accent, QStringLiteral("Конвертировать"), &host);
        button->setGeometry(QRect(QPoint(10, 10), size));
        grabWidget(host, QString());
        button->setDown(true);
        emit button->pressed();
        grabWidget(host, QString());
    }
    // The previous handler is restored before asserting, so output after this point goes to the
    // usual handler.
    qInstallMessageHandler(previous);
    EXPECT_TRUE(warnings.isEmpty()) << warnings.join(u'\n').toStdString();
}

TEST_F(ControlsTest, DisabledButtonsLookEnabled)
{
    for (ButtonKind kind : {ButtonKind::accent, ButtonKind::ghost, ButtonKind::destructiveGhost}) {
        Stage enabled(kind);
        Stage disabled(kind);
        disabled.button->setEnabled(false);
        // For every kind, a disabled button must grab pixel-identical to an enabled one.
        EXPECT_EQ(grabWidget(enabled.host, QString()), grabWidget(disabled.host, QStringLiteral("disabled-%1").arg(int(kind))));
    }
}

TEST_F(ControlsTest, IconOnlyButtonShrinksToTheIconAndPadding)
{
    StyledButton withTitle(ButtonKind::ghost, QStringLiteral("Удалить"));
    withTitle.setSymbol(QStringLiteral("trash"));
    StyledButton iconOnly(ButtonKind::ghost, QStringLiteral("Удалить"));
    iconOnly.setSymbol(QStringLiteral("trash"));
    iconOnly.setIconOnly(true);
    // Both widths use size 13. The icon-only hint is the icon plus 28 of padding. The titled hint
    // adds a 6 px gap and the title's rounded-up width, checked within 1 px. For an icon of 13 and
    // a title of 50, that is 97.
    const int iconWidth = int(std::ceil(Icons::width(QStringLiteral("trash"), 13)));
    EXPECT_EQ(iconOnly.sizeHint().width(), iconWidth + 28);
    EXPECT_EQ(iconOnly.sizeHint().height(), withTitle.sizeHint().height());
    const int titleWidth = int(std::ceil(QFontMetricsF(Theme::font(13, QFont::Medium)).horizontalAdvance(u"Удалить"_qs)));
    EXPECT_NEAR(withTitle.sizeHint().width(), iconWidth + 6 + titleWidth + 28, 1);
}

TEST_F(ControlsTest, PressAnimationSettlesWithinItsDuration)
{
    // Re-enabled here only; TearDown leaves it enabled anyway.
    StyledButton::setAnimationsEnabled(true);
    Stage stage(ButtonKind::ghost);
    grabWidget(stage.host, QString());
    QTest::mousePress(stage.button, Qt::LeftButton);
    // Right after the press, progress must still be below 1, which shows the change is animated
    // rather than instant.
    EXPECT_LT(stage.button->pressProgress(), 1.0); // not at once
    QElapsedTimer clock;
    clock.start();
    // Polls every 10 ms for up to 2 s. This bounds the test if the animation never settles, and
    // the check after the loop then fails.
    while (stage.button->pressProgress() < 1.0 && clock.elapsed() < 2000)
        QTest::qWait(10);
    EXPECT_EQ(stage.button->pressProgress(), 1.0);
    QTest::mouseRelease(stage.button, Qt::LeftButton);
    clock.restart();
    while (stage.button->pressProgress() > 0.0 && clock.elapsed() < 2000)
        QTest::qWait(10);
    EXPECT_EQ(stage.button->pressProgress(), 0.0);
}

TEST_F(ControlsTest, SearchFieldIsAPillThatRefusesDrops)
{
    QWidget host;
    host.setAutoFillBackground(true);
    QPalette p = host.palette();
    p.setColor(QPalette::Window, Theme::Colors::bgPrimary());
    host.setPalette(p);
    auto *layout = new QHBoxLayout(&host);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *field = new SearchField;
    layout->addWidget(field);
    host.resize(240, field->sizeHint().height());
    // The line edit must refuse drops and must resolve to the Inter family.
    EXPECT_FALSE(field->lineEdit()->acceptDrops());
    EXPECT_EQ(QFontInfo(field->lineEdit()->font()).family(), QStringLiteral("Inter"));
    const QImage image = grabWidget(host, QStringLiteral("search-field"));
    // The pill's fill is bgBase at 80 % over bgPrimary. It is sampled near the top middle and near
    // the right end, away from the text.
    const QColor fill = over(Theme::withOpacity(Theme::Colors::bgBase(), 0.8), Theme::Colors::bgPrimary());
    EXPECT_TRUE(colorNear(image.pixelColor(120, 3), fill));
    EXPECT_TRUE(colorNear(image.pixelColor(image.width() - 30, image.height() / 2), fill));
    // The pill's ends are round: the corner shows the background.
    EXPECT_TRUE(colorNear(image.pixelColor(0, 0), Theme::Colors::bgPrimary()));
}

TEST_F(ControlsTest, PanelClipsItsContentToTheCorners)
{
    QWidget host;
    host.setAutoFillBackground(true);
    QPalette hp = host.palette();
    hp.setColor(QPalette::Window, Qt::black);
    host.setPalette(hp);
    host.resize(120, 80);
    // The panel spans (10, 10) to (109, 69), and the red child covers all of it. Point (11, 11) is
    // just inside the panel's rectangle but outside its rounded corner, so it must stay black.
    auto *panel = new Panel(14, &host);
    panel->setGeometry(10, 10, 100, 60);
    auto *content = new QWidget(panel);
    content->setAutoFillBackground(true);
    QPalette cp = content->palette();
    cp.setColor(QPalette::Window, Qt::red);
    content->setPalette(cp);
    content->setGeometry(0, 0, 100, 60);
    const QImage image = grabWidget(host, QStringLiteral("panel"));
    EXPECT_TRUE(colorNear(image.pixelColor(60, 40), Qt::red));
    EXPECT_TRUE(colorNear(image.pixelColor(11, 11), Qt::black)); // cut off in the corner
}

TEST_F(ControlsTest, PanelCornersAreSmooth)
{
    // On a ground far from the panel's colours, a jagged edge shows as pure ground where the
    // shape half covers a pixel.
    const QColor ground(255, 0, 0);
    QWidget host;
    host.setAutoFillBackground(true);
    QPalette hp = host.palette();
    hp.setColor(QPalette::Window, ground);
    host.setPalette(hp);
    host.resize(140, 100);
    const QRect placed(10, 10, 120, 80);
    auto *panel = new Panel(14, &host);
    panel->setGeometry(placed);
    const QImage image = grabWidget(host, QStringLiteral("panel-corners"));

    // The same panel painted antialiased on the same ground.
    QImage reference(host.size(), QImage::Format_ARGB32_Premultiplied);
    reference.fill(ground);
    {
        QPainter p(&reference);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF shape(placed);
        p.fillPath(Theme::roundedRect(shape, 14), Theme::Colors::bgSecondary());
        Theme::hairline(p, shape, 14, Theme::Colors::border());
    }
    int worst = 0;
    // Each corner is a 14×14 square. For the right side, right() is left + width − 1, so 10 + 120
    // − 1 − 13 = 116, covering columns 116 through 129.
    for (const QPoint corner : {placed.topLeft(), QPoint(placed.right() - 13, placed.top()),
                                QPoint(placed.left(), placed.bottom() - 13), QPoint(placed.right() - 13, placed.bottom() - 13)})
        for (int y = corner.y(); y < corner.y() + 14; ++y)
            for (int x = corner.x(); x < corner.x() + 14; ++x) {
                const QColor a = image.pixelColor(x, y), b = reference.pixelColor(x, y);
                worst = std::max({worst, std::abs(a.red() - b.red()), std::abs(a.green() - b.green()),
                                  std::abs(a.blue() - b.blue())});
            }
    // The worst channel difference across all four corners may be at most 6.
    EXPECT_LE(worst, 6) << "the corners match an antialiased rounded rectangle";
}

TEST_F(ControlsTest, SectionLabelUpperCasesAnyScript)
{
    // The ß case lengthens the text to SS, so a per-character mapping that keeps the length would
    // fail.
    const std::pair<QString, QString> cases[] = {
        {QStringLiteral("Папки"), QStringLiteral("ПАПКИ")},
        {QStringLiteral("Folders"), QStringLiteral("FOLDERS")},
        {QStringLiteral("straße"), QStringLiteral("STRASSE")},
    };
    for (const auto &[in, out] : cases)
        EXPECT_EQ(SectionLabel(in).shownText(), out);
}

TEST(Icons, EverySymbolHasAGlyphInTheInstalledFont)
{
    const QFont f = Icons::font(24);
    // The font must resolve to the Material Icons family and yield a valid raw font; otherwise
    // glyph coverage cannot be checked.
    ASSERT_EQ(QFontInfo(f).family(), QStringLiteral("Material Icons"));
    const QRawFont raw = QRawFont::fromFont(f);
    ASSERT_TRUE(raw.isValid());
    const QList<QString> names = Icons::symbolNames();
    EXPECT_FALSE(names.isEmpty());
    for (const QString &name : names) {
        // Every listed name must map to a code point that the raw font supports. An unknown name
        // must map to no value at all.
        const auto cp = Icons::codePoint(name);
        ASSERT_TRUE(cp.has_value()) << name.toStdString();
        EXPECT_TRUE(raw.supportsCharacter(uint(*cp))) << name.toStdString();
    }
    EXPECT_FALSE(Icons::codePoint(QStringLiteral("no.such.symbol")).has_value());
}

TEST(Icons, IconsForMenusAreTintedGlyphs)
{
    const QPixmap pm = Icons::icon(QStringLiteral("trash"), QColor(255, 0, 0)).pixmap(24, 24);
    ASSERT_FALSE(pm.isNull());
    const QImage image = pm.toImage().convertToFormat(QImage::Format_ARGB32);
    // Every fully opaque pixel must be near the requested red. More than 20 of them must exist, so
    // an empty or fully transparent pixmap fails.
    int opaque = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.alpha() == 255) {
                ++opaque;
                EXPECT_TRUE(colorNear(c, QColor(255, 0, 0)));
            }
        }
    EXPECT_GT(opaque, 20);
}

} // namespace
