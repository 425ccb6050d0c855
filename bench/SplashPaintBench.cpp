// The splash's painting: every frame of its timeline (one each 16 ms, from the start to the end
// of the fade) painted into a window-sized image, as the window paints it. Reports the main
// thread's CPU time per frame, mean and worst, and the sum; the first frame (which builds the
// cached glow and icon) apart.
//
// usage: bench_SplashPaintBench [WIDTH HEIGHT] [ROUNDS]   (default: 1440 900, 3)

#include "Features/Splash/SplashTimeline.h"
#include "Features/Splash/SplashView.h"

#include <QApplication>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

double threadCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int width = argc >= 3 ? std::atoi(argv[1]) : 1440;
    const int height = argc >= 3 ? std::atoi(argv[2]) : 900;
    const int rounds = argc >= 4 ? std::atoi(argv[3]) : 3;
    const QString tagline = QStringLiteral("LIBRARY · ANALYSIS · CONVERSION");
    QImage target(width, height, QImage::Format_ARGB32_Premultiplied);

    const auto paintAt = [&](double t) {
        const double before = threadCpuMs();
        QPainter painter(&target);
        painter.setRenderHint(QPainter::Antialiasing);
        qv::SplashView::paint(painter, QRectF(target.rect()), qv::splashStateAt(t, true), tagline);
        painter.end();
        return threadCpuMs() - before;
    };
    const double first = paintAt(1.0);
    const double end = qv::SplashTimeline::holdBeforeDismiss + qv::SplashTimeline::fadeDuration;
    std::printf("Splash painting at %dx%d: first frame %.2f ms CPU\n", width, height, first);
    for (int round = 0; round < rounds; ++round) {
        double sum = 0, worst = 0, worstAt = 0;
        int frames = 0;
        for (double t = 0; t < end; t += 0.016, ++frames) {
            const double ms = paintAt(t);
            sum += ms;
            if (ms > worst) {
                worst = ms;
                worstAt = t;
            }
        }
        std::printf("round %d: %d frames, mean %.2f ms, worst %.2f ms (at %.2f s), total %.1f ms CPU\n", round + 1,
                    frames, sum / frames, worst, worstAt, sum);
    }
    return 0;
}
