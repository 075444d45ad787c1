// Cost of one attitude frame painted into an image, at the page's size and at three times it,
// with antialiasing as the item paints. The baseline is filling the same image with one colour.
#include "attitudegraphics.h"
#include "benchmain.h"

#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cstdio>
#include <utility>

namespace {

// A turning aircraft with every status line but the red cross.
AttitudeSnapshot Turning() {
    AttitudeSnapshot s;
    s.roll = 15.3f;
    s.pitch = 4.2f;
    s.heading = 271.4f;
    s.lateralAccel = 3.2f;
    s.turnRate = 2.9f;
    s.attitudeValid = true;
    s.filterStatus = 2;
    s.hdopValid = true;
    s.hdopTimes10 = 9;
    s.gpsFixState = 2;
    return s;
}

void PaintInto(QImage& image, const AttitudeSnapshot& s) {
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    PaintAttitudeFrame(painter, image.width(), image.height(), s);
}

void BM_PaintFrame(benchmark::State& state) {
    QImage image(int(state.range(0)), int(state.range(1)), QImage::Format_ARGB32_Premultiplied);
    const AttitudeSnapshot s = Turning();
    for (auto _ : state) {
        PaintInto(image, s);
        benchmark::DoNotOptimize(image.constBits());
    }
}

void BM_FillBaseline(benchmark::State& state) {
    QImage image(int(state.range(0)), int(state.range(1)), QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        image.fill(Qt::blue);
        benchmark::DoNotOptimize(image.constBits());
    }
}

BENCHMARK(BM_PaintFrame)->Args({360, 480})->Args({1080, 1440})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FillBaseline)->Args({360, 480})->Args({1080, 1440})->Unit(benchmark::kMicrosecond);

void PrintFigures() {
    const AttitudeSnapshot s = Turning();
    for (auto [w, h] : {std::pair<int, int>{360, 480}, std::pair<int, int>{1080, 1440}}) {
        QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
        PaintInto(image, s); // fonts and glyph caches warm
        const double paint = BestMeanCall([&] { PaintInto(image, s); }, 50, 7, 1e-6);
        const double fill = BestMeanCall([&] { image.fill(Qt::blue); }, 50, 7, 1e-6);
        std::printf("BENCH paint_frame_%dx%d %.3f ms\n", w, h, paint);
        std::printf("BENCH fill_baseline_%dx%d %.3f ms\n", w, h, fill);
        std::printf("BENCH paint_vs_fill_%dx%d %.1f x\n", w, h, paint / fill);
    }
}

} // namespace

int main(int argc, char** argv) {
    // Fonts need a GUI application; without a display it runs on the offscreen platform.
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    return BenchMain<QGuiApplication>(argc, argv, {PrintFigures});
}
