/*
 * Warms fonts one per timer step. The fonts wait in a shared queue; warmNext takes the first,
 * paints the sample line with it into a scratch image, and schedules itself again 5 ms later on
 * the context. A QPointer guard ends the chain once the context is destroyed.
 */
#include "UI/FontWarmup.h"

#include <QImage>
#include <QPainter>
#include <QPointer>
#include <QTimer>

#include <memory>

namespace qv {

namespace {

constexpr int kStepGapMs = 5;

// The queue is a shared_ptr so every scheduled lambda works on the same list; an empty list ends
// the chain.
void warmNext(QPointer<QObject> context, std::shared_ptr<QList<QFont>> fonts)
{
    if (!context || fonts->isEmpty())
        return;
    const QFont font = fonts->takeFirst();
    {
        static const QString sample = QStringLiteral(
            "Aa Bb Cc Dd Ee 0123456789 (2024) · — Аа Бб Вв Гг Дд Ее Жж Зз Ии Кк Лл Мм Нн Оо Пп Рр Сс Тт Уу Фф Хх Цц "
            "Чч Шш Щщ Ыы Ьь Ээ Юю Яя ÀÉÍÑÖÜ");
        // Wide enough for the whole line: glyphs drawn outside the image might be skipped.
        QImage scratch(1600, 32, QImage::Format_ARGB32_Premultiplied);
        // The painter closes at the end of this block, before the next step is scheduled.
        QPainter painter(&scratch);
        painter.setFont(font);
        painter.drawText(QPointF(0, 24), sample);
    }
    // The context is the timer's receiver, so Qt drops the pending step if the context is deleted
    // first.
    QTimer::singleShot(kStepGapMs, context.data(), [context, fonts] { warmNext(context, fonts); });
}

} // namespace

void warmUpFontsInSteps(QObject *context, QList<QFont> fonts)
{
    QPointer<QObject> guard(context);
    auto queue = std::make_shared<QList<QFont>>(std::move(fonts));
    QTimer::singleShot(kStepGapMs, context, [guard, queue] { warmNext(guard, queue); });
}

} // namespace qv
