// Cost of the receiver pages: the traffic plan view painted with 500 targets at 360 x 480, the
// weather map with a full regional picture (5,000 blocks) and overlays, and the traffic page's
// copy of a 2,000-target table (with its sorted list), as a share of one core at two copies a
// second; the weather map at every zoom step, and panned frame by frame in a window on the
// software scene graph. Baseline: filling the same image with one colour.
#include "benchmain.h"
#include "coastlines.h"
#include "gdl90base.h"
#include "trafficview.h"
#include "weatherpicture.h"

#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QQuickPaintedItem>
#include <QQuickWindow>
#include <QSGRendererInterface>

#include <cmath>
#include <cstdio>
#include <random>

namespace {
constexpr double kDeg = 3.14159265358979323846 / 180.0;

std::vector<GDL90Target> Targets(int n, const GDL90Target& own, TimeMs now) {
    std::mt19937 random(7);
    std::uniform_real_distribution<double> range(0.5, 12), bearing(0, 360), alt(-3000, 3000);
    std::vector<GDL90Target> out;
    for (int i = 0; i < n; ++i) {
        GDL90Target t;
        const double r = range(random) / 3440.065, b = bearing(random) * kDeg;
        t.latitude = own.latitude + r * std::cos(b);
        t.longitude = own.longitude + r * std::sin(b) / std::cos(own.latitude);
        t.leadLatitude = t.latitude + 0.0005;
        t.leadLongitude = t.longitude;
        t.positionValid = t.trackValid = t.leadValid = t.speedValid = true;
        t.track = float(b);
        t.speed = 120;
        t.altitude = own.altitude + int(alt(random));
        t.address[0] = uint8_t(i >> 16);
        t.address[1] = uint8_t(i >> 8);
        t.address[2] = uint8_t(i);
        t.fromUAT = i % 3 == 0;
        t.relayed = i % 7 == 0;
        t.lastUpdate = now - (i % 30) * 1000;
        out.push_back(t);
    }
    return out;
}

TrafficCopy TrafficScene(int n) {
    TrafficCopy c;
    c.taken = 1000000;
    c.ownshipValid = true;
    c.ownship.latitude = 47.45 * kDeg;
    c.ownship.longitude = -122.31 * kDeg;
    c.ownship.positionValid = true;
    c.ownship.altitude = 3000;
    c.targets = Targets(n, c.ownship, c.taken);
    return c;
}

// A regional picture of 5,000 blocks around the own aircraft, a third with rain, and 40
// overlay shapes.
WeatherCopy WeatherScene() {
    WeatherCopy c;
    c.ownshipValid = true;
    c.ownLatDeg = 47.45;
    c.ownLonDeg = -122.31;
    c.newestMinutes = 14 * 60 + 20;
    std::mt19937 random(3);
    for (int i = 0; i < 5000; ++i) {
        NexradBlockCopy b;
        const int row = i / 100, col = i % 100;
        b.latOuter = float(52 - row * (4.0 / 60));
        b.latInner = b.latOuter - float(4.0 / 60);
        b.lonWest = float(-130 + col * (48.0 / 60));
        b.lonEast = b.lonWest + float(48.0 / 60);
        b.count = 128;
        b.empty = i % 3 != 0;
        for (int k = 0; k < 128; ++k)
            b.bins[k] = uint8_t(random() % 8);
        c.blocks.push_back(b);
    }
    for (unsigned id = 0; id < 40; ++id) {
        OverlayShape s;
        s.id = id;
        s.tfr = id % 2 == 0;
        for (int k = 0; k < 24; ++k) {
            LatLonAlt v;
            v.lat = float(47 + 0.3 * std::sin(k * 0.26) + (id % 8) * 0.1);
            v.lon = float(-122.3 + 0.4 * std::cos(k * 0.26) + (id / 8) * 0.2);
            s.vertices.push_back(v);
        }
        c.overlays.push_back(s);
    }
    return c;
}

void BM_PaintTraffic500(benchmark::State& state) {
    QImage image(360, 480, QImage::Format_ARGB32_Premultiplied);
    const TrafficCopy c = TrafficScene(500);
    for (auto _ : state) {
        QPainter p(&image);
        PaintTraffic(p, QRectF(0, 0, 360, 480), c, 10);
    }
}
BENCHMARK(BM_PaintTraffic500)->Unit(benchmark::kMicrosecond);

double PaintWeatherMs(int w, int h, const WeatherCopy& c, double ppd) {
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    MapFrame f;
    f.centreLatDeg = c.ownLatDeg;
    f.centreLonDeg = c.ownLonDeg;
    f.pixelsPerDegree = ppd;
    const NexradRaster raster = BuildNexradRaster(c.blocks);
    auto paint = [&] {
        QPainter p(&image);
        PaintWeather(p, QRectF(0, 0, w, h), c, raster, f, &Coastlines::Shared());
        PaintNexradLegend(p, QRectF(0, 0, w, h), c.newestMinutes);
    };
    paint();
    return BestMeanCall(paint, 10, 5, 1e-6);
}

// The weather map as the page paints it, in an item of a window: each frame moves the view.
class PannedWeather : public QQuickPaintedItem {
public:
    PannedWeather(QQuickItem* parent, const WeatherCopy& c) : QQuickPaintedItem(parent), copy(c) {
        raster = BuildNexradRaster(copy.blocks);
        frame.centreLatDeg = copy.ownLatDeg;
        frame.centreLonDeg = copy.ownLonDeg;
    }
    void paint(QPainter* p) override {
        const QRectF area(0, 0, width(), height());
        PaintWeather(*p, area, copy, raster, frame, &Coastlines::Shared());
        PaintNexradLegend(*p, area, copy.newestMinutes);
    }
    // A drag of dx pixels, as the page's pan does.
    void Pan(double dx) {
        double lat, lon;
        const QRectF area(0, 0, width(), height());
        MapPosition(area, frame, area.center() - QPointF(dx, 0), &lat, &lon);
        frame.centreLonDeg = lon;
        update();
    }
    const WeatherCopy copy;
    NexradRaster raster;
    MapFrame frame;
};

// Panning in a window on Qt Quick's software scene graph: the view moves 6 pixels a frame,
// each frame asked for as the previous one is on screen. Frames a second over 90 frames, and
// the mean time a frame took from the move to the frame on screen.
void PanFrames(const WeatherCopy& c, double pixelsPerDegree, double* framesPerSecond,
               double* frameMs) {
    QQuickWindow window;
    window.resize(800, 480);
    window.setColor(Qt::black);
    PannedWeather item(window.contentItem(), c);
    item.setSize(QSizeF(800, 480));
    item.frame.pixelsPerDegree = pixelsPerDegree;
    window.show();
    constexpr int kFrames = 90;
    int frames = -10; // the first frames settle the window
    QElapsedTimer clock, wall;
    qint64 inFrame = 0;
    QObject::connect(&window, &QQuickWindow::frameSwapped, &window, [&] {
        if (frames >= 0)
            inFrame += clock.nsecsElapsed();
        if (frames == 0)
            wall.start();
        ++frames;
        if (frames <= kFrames) {
            clock.start();
            item.Pan(6);
        }
    });
    item.update();
    SpinUntil([&] { return frames > kFrames; }, 60000);
    *framesPerSecond = kFrames * 1e9 / double(std::max<qint64>(1, wall.nsecsElapsed()));
    *frameMs = double(inFrame) * 1e-6 / kFrames;
}

void PrintFigures() {
    {
        QImage image(360, 480, QImage::Format_ARGB32_Premultiplied);
        const TrafficCopy c = TrafficScene(500);
        auto paint = [&] {
            QPainter p(&image);
            PaintTraffic(p, QRectF(0, 0, 360, 480), c, 10);
        };
        paint();
        std::printf("BENCH traffic_paint_500_360x480 %.3f ms\n", BestMeanCall(paint, 20, 7, 1e-6));
        std::printf("BENCH fill_baseline_360x480 %.3f ms\n",
                    BestMeanCall([&] { image.fill(Qt::blue); }, 20, 7, 1e-6));
    }
    {
        const WeatherCopy c = WeatherScene();
        // The starting scale (60 px a degree) and zoomed out to the whole picture (7 px).
        std::printf("BENCH weather_paint_5000_360x480 %.3f ms\n", PaintWeatherMs(360, 480, c, 60));
        std::printf("BENCH weather_paint_5000_800x480 %.3f ms\n", PaintWeatherMs(800, 480, c, 60));
        std::printf("BENCH weather_paint_5000_zoomed_out_800x480 %.3f ms\n",
                    PaintWeatherMs(800, 480, c, 7));
        // Every zoom step the page allows, from 2 to 400 px a degree: the slowest.
        double worst = 0, worstPpd = 0;
        for (double ppd :
             {2.0, 3.0, 4.0, 5.0, 7.0, 10.0, 15.0, 20.0, 30.0, 60.0, 120.0, 240.0, 400.0}) {
            const double ms = PaintWeatherMs(800, 480, c, ppd);
            qInfo("weather 800x480 at %g px a degree: %.3f ms", ppd, ms);
            if (ms > worst) {
                worst = ms;
                worstPpd = ppd;
            }
        }
        std::printf("BENCH weather_paint_5000_slowest_zoom_800x480 %.3f ms\n", worst);
        std::printf("BENCH weather_paint_5000_slowest_zoom_px_per_degree %.0f px\n", worstPpd);
        // Panning, at the starting scale and zoomed out to the whole picture.
        for (double ppd : {60.0, 7.0}) {
            double fps = 0, frameMs = 0;
            PanFrames(c, ppd, &fps, &frameMs);
            std::printf(
                "BENCH weather_pan_software_sg_800x480_%.0fppd_frames_per_second %.1f fps\n", ppd,
                fps);
            std::printf("BENCH weather_pan_software_sg_800x480_%.0fppd_frame_time %.3f ms\n", ppd,
                        frameMs);
        }
        // Once per change of the pictures, on the GUI thread.
        std::printf("BENCH weather_raster_build_5000 %.3f ms\n",
                    BestMeanCall([&] { BuildNexradRaster(c.blocks); }, 3, 3, 1e-6));
    }
    {
        CGDL90 gdl(0);
        const TrafficCopy scene = TrafficScene(2000);
        gdl.LockTargets();
        for (const GDL90Target& t : scene.targets)
            gdl.AppendTargetLocked(new GDL90Target(t));
        gdl.UnlockTargets();
        {
            QMutexLocker lock(&gdl.ownshipMutex);
            gdl.ownship = scene.ownship;
        }
        TrafficCopy copy;
        QVariantList rows;
        const double copyMs =
            BestMeanCall([&] { CopyTraffic(gdl, scene.taken, copy); }, 50, 7, 1e-6);
        const double refreshMs = BestMeanCall(
            [&] {
                CopyTraffic(gdl, scene.taken, copy);
                rows = TrafficRows(copy);
            },
            20, 5, 1e-6);
        std::printf("BENCH traffic_copy_2000 %.3f ms\n", copyMs);
        // Two refreshes a second: the share of one core, in percent.
        std::printf("BENCH traffic_copy_2000_core_share %.4f %%\n", copyMs * 2 / 1000 * 100);
        std::printf("BENCH traffic_refresh_with_list_2000_core_share %.4f %%\n",
                    refreshMs * 2 / 1000 * 100);
    }
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The panning figures are taken on the software scene graph, as the page draws without a
    // graphics processor.
    QQuickWindow::setSceneGraphBackend(QSGRendererInterface::Software);
    return BenchMain<QGuiApplication>(argc, argv, {PrintFigures});
}
