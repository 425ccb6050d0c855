#include "UI/Appearance.h"

#include "UI/Theme.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QPalette>
#include <QWidget>

namespace qv {

namespace {

const QString kPortalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kSettingsInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString kAppearanceGroup = QStringLiteral("org.freedesktop.appearance");
const QString kColorSchemeKey = QStringLiteral("color-scheme");

} // namespace

// The receiver of the portal's SettingChanged signal: the bus delivers it to a slot named by
// signature, whose argument types are bus types. Kept here, a child of the colour scheme, so
// that the header names no bus type; it passes the unwrapped value on.
class PortalSettingsListener : public QObject {
    Q_OBJECT
public:
    PortalSettingsListener(const QDBusConnection &bus, QObject *parent) : QObject(parent), m_bus(bus)
    {
        // The slot's argument type must be known to the meta-type system before the first
        // connection by signature, or the connection silently fails.
        qRegisterMetaType<QDBusVariant>();
        m_bus.connect(kPortalService, kPortalPath, kSettingsInterface, QStringLiteral("SettingChanged"), this,
                      SLOT(onSettingChanged(QString, QString, QDBusVariant)));
    }

signals:
    void settingChanged(const QString &group, const QString &key, const QVariant &value);

private slots:
    void onSettingChanged(const QString &group, const QString &key, const QDBusVariant &value)
    {
        emit settingChanged(group, key, value.variant());
    }

private:
    QDBusConnection m_bus;
};

PortalColorScheme::PortalColorScheme(QObject *parent) : PortalColorScheme(QDBusConnection::sessionBus(), parent) {}

PortalColorScheme::PortalColorScheme(const QDBusConnection &bus, QObject *parent) : ColorSchemeSource(parent)
{
    if (!bus.isConnected())
        return;
    // Subscribe first, so a change that lands while the value is read is not lost.
    auto *listener = new PortalSettingsListener(bus, this);
    connect(listener, &PortalSettingsListener::settingChanged, this, &PortalColorScheme::onSettingChanged);
    QDBusMessage call = QDBusMessage::createMethodCall(kPortalService, kPortalPath, kSettingsInterface,
                                                       QStringLiteral("Read"));
    call << kAppearanceGroup << kColorSchemeKey;
    // A short bound: the window must not wait on a desktop service that does not answer.
    const QDBusMessage reply = bus.call(call, QDBus::Block, 500);
    if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty())
        m_prefersDark = fromPortalValue(reply.arguments().constFirst());
}

std::optional<bool> PortalColorScheme::fromPortalValue(const QVariant &value)
{
    QVariant v = value;
    for (int i = 0; i < 2 && v.canConvert<QDBusVariant>(); ++i)
        v = v.value<QDBusVariant>().variant();
    bool ok = false;
    const uint scheme = v.toUInt(&ok);
    if (!ok)
        return std::nullopt;
    if (scheme == 1)
        return true;
    if (scheme == 2)
        return false;
    return std::nullopt;
}

void PortalColorScheme::onSettingChanged(const QString &group, const QString &key, const QVariant &value)
{
    if (group != kAppearanceGroup || key != kColorSchemeKey)
        return;
    const std::optional<bool> next = fromPortalValue(value);
    if (next == m_prefersDark)
        return;
    m_prefersDark = next;
    emit changed();
}

Appearance::Appearance(QObject *parent) : QObject(parent) {}

Appearance::~Appearance() = default;

Appearance &Appearance::shared()
{
    static Appearance *instance = new Appearance;
    return *instance;
}

void Appearance::setMode(AppearanceMode mode)
{
    m_mode = mode;
    resolve(true);
}

void Appearance::setColorSchemeSource(std::unique_ptr<ColorSchemeSource> source)
{
    m_source = std::move(source);
    connect(m_source.get(), &ColorSchemeSource::changed, this, [this] {
        if (m_mode == AppearanceMode::system)
            resolve(false);
    });
    if (m_mode == AppearanceMode::system)
        resolve(false);
}

ColorSchemeSource &Appearance::source()
{
    if (!m_source)
        setColorSchemeSource(std::make_unique<PortalColorScheme>());
    return *m_source;
}

void Appearance::resolve(bool force)
{
    bool dark = m_dark;
    switch (m_mode) {
    case AppearanceMode::dark:
        dark = true;
        break;
    case AppearanceMode::light:
        dark = false;
        break;
    case AppearanceMode::system:
        // A desktop that states no preference is shown light.
        dark = source().prefersDark().value_or(false);
        break;
    }
    if (!force && dark == m_dark)
        return;
    m_dark = dark;
    if (qobject_cast<QApplication *>(QCoreApplication::instance())) {
        // Qt hands the new palette to the widgets from the event loop; it is handed over here,
        // so the whole window has its new colours when the change returns. Widgets that hold
        // colours set them again on changed() (see UI/ChangeEvents.h).
        QApplication::setPalette(appearancePalette(dark));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::ApplicationPaletteChange);
        for (QWidget *w : QApplication::topLevelWidgets())
            w->update();
    }
    emit changed();
}

QPalette appearancePalette(bool dark)
{
    using Theme::ColorToken;
    auto c = [dark](ColorToken t) { return Theme::color(t, dark); };
    QPalette p;
    p.setColor(QPalette::Window, c(ColorToken::bgPrimary));
    p.setColor(QPalette::WindowText, c(ColorToken::textPrimary));
    p.setColor(QPalette::Base, c(ColorToken::bgSecondary));
    p.setColor(QPalette::AlternateBase, c(ColorToken::bgHover));
    p.setColor(QPalette::ToolTipBase, c(ColorToken::bgSecondary));
    p.setColor(QPalette::ToolTipText, c(ColorToken::textPrimary));
    p.setColor(QPalette::PlaceholderText, c(ColorToken::textMuted));
    p.setColor(QPalette::Text, c(ColorToken::textPrimary));
    p.setColor(QPalette::Button, c(ColorToken::bgSecondary));
    p.setColor(QPalette::ButtonText, c(ColorToken::textPrimary));
    p.setColor(QPalette::BrightText, c(ColorToken::destructive));
    p.setColor(QPalette::Light, c(ColorToken::bgHover));
    p.setColor(QPalette::Midlight, c(ColorToken::bgHover));
    p.setColor(QPalette::Mid, c(ColorToken::bgBase));
    p.setColor(QPalette::Dark, c(ColorToken::bgBase));
    p.setColor(QPalette::Shadow, Qt::black);
    p.setColor(QPalette::Highlight, c(ColorToken::accentPrimary));
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::Link, c(ColorToken::accentBright));
    for (QPalette::ColorRole role : {QPalette::Text, QPalette::WindowText, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, c(ColorToken::textMuted));
    return p;
}

} // namespace qv

#include "Appearance.moc"
