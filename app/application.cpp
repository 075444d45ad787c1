// The start-up sequence: application object, screen metrics, QML registrations, the receiver,
// the main window on the compiled-in main page, the worker threads, the event loop.
#include "application.h"

#include "ahrsdata.h"
#include "attitudegraphics.h"
#include "fboinsgrenderer.h"
#include "gdl90base.h"
#include "globals.h"
#include "latesttexts.h"
#include "linkstatus.h"
#include "trafficview.h"
#include "weatherview.h"
#include "qtquick2applicationviewer.h"
#include "scenegraphchoice.h"

#include <QGuiApplication>
#include <QFile>
#include <QIcon>
#include <QImage>
#include <QImageWriter>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QScreen>
#include <QSurfaceFormat>
#include <QTimer>
#include <QUdpSocket>
#include <QtDebug>

#include <memory>

double screenDPI = 0;
QRect screenGeometry;
QSize screenSize;

QObject* ahrsDataProvider(QQmlEngine*, QJSEngine*) {
    if (!pAHRS)
        pAHRS = new AHRSData(nullptr);
    // The singleton lives for the whole process; no engine may delete it.
    QQmlEngine::setObjectOwnership(pAHRS, QQmlEngine::CppOwnership);
    return pAHRS;
}

void RegisterQmlTypes() {
    qmlRegisterType<AttitudeGraphics>("AttitudeGraphics", 1, 0, "Attitude");
    qmlRegisterType<FboInSGRenderer>("SceneGraphRendering", 1, 0, "Renderer");
    qmlRegisterSingletonType<AHRSData>("AHRSData", 1, 0, "AHRS", ahrsDataProvider);
    // The pages of what the receiver hears.
    qmlRegisterType<LinkStatus>("ReceiverPages", 1, 0, "LinkStatus");
    qmlRegisterType<TrafficView>("ReceiverPages", 1, 0, "TrafficView");
    qmlRegisterType<WeatherView>("ReceiverPages", 1, 0, "WeatherView");
}

QString PortBindProblem(quint16 port) {
    // The receiver's socket lives on its own thread and keeps its error there; a second bind
    // in the same way tells why the first one failed.
    QUdpSocket probe;
    if (probe.bind(QHostAddress::Any, port))
        return {};
    switch (probe.error()) {
    case QAbstractSocket::AddressInUseError:
        return QStringLiteral("UDP port %1 is in use by another program").arg(port);
    case QAbstractSocket::SocketAccessError:
        return QStringLiteral("UDP port %1 may not be opened by this user").arg(port);
    default:
        return QStringLiteral("UDP port %1 cannot be opened: %2").arg(port).arg(probe.errorString());
    }
}

QIcon ApplicationIcon() {
    QIcon icon;
    for (int size : {16, 24, 32, 48, 64, 128, 256})
        icon.addFile(QStringLiteral(":/images/icon/AppIcon_%1.png").arg(size), QSize(size, size));
    return icon;
}

namespace {
// Saves the window once it has shown attitude data with the unit status and the AHRS status
// (the HDOP line, the filter and boot texts), or when the time runs out, then quits.
void ArmScreenshot(QQuickWindow* window, const LaunchOptions& options) {
    auto taken = std::make_shared<bool>(false);
    auto dataSeen = std::make_shared<bool>(false);
    const QString path = options.screenshotPath;
    auto shoot = [window, taken, path](const char* when) {
        if (*taken)
            return;
        *taken = true;
        const QImage image = window->grabWindow();
        QString reason;
        QFile file(path);
        if (image.isNull()) {
            reason = QStringLiteral("the window could not be grabbed");
        } else if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            reason = file.errorString();
        } else {
            QImageWriter writer(&file, "PNG");
            if (!writer.write(image))
                reason = writer.errorString();
            else if (!file.flush())
                reason = file.errorString();
        }
        const bool saved = reason.isEmpty();
        if (saved)
            qInfo("Screenshot saved to %s %s", qPrintable(path), when);
        else
            qWarning("Could not save the screenshot to %s: %s", qPrintable(path),
                     qPrintable(reason));
        QCoreApplication::exit(saved ? 0 : 1);
    };
    // Pressure sentences bring new data too; only a fresh attitude counts.
    QObject::connect(
        pGDL, &CGDL90Base::AHRSNewData, window,
        [dataSeen](CGDL90Base* gdl) { *dataSeen = *dataSeen || gdl->IsAttitudeValid(); },
        Qt::QueuedConnection);
    // The unit sends its status messages once a second, its attitude ten times: the picture
    // waits for both statuses too. The first frame swapped after all had arrived may have been
    // painted before; grab after the next one.
    const auto ready = [dataSeen] {
        return *dataSeen && pGDL->unitStatusSeen && pGDL->deviceInfoValid;
    };
    auto framesAfterData = std::make_shared<int>(0);
    // The indicator paints only what changes, and a unit in level flight changes nothing: each
    // update asks the window for a frame, so that the frames to count come.
    QObject::connect(
        pGDL, &CGDL90Base::AHRSNewData, window,
        [ready, window](CGDL90Base*) {
            if (ready())
                window->update();
        },
        Qt::QueuedConnection);
    QObject::connect(window, &QQuickWindow::frameSwapped, window,
                     [ready, framesAfterData, shoot, window] {
        if (ready() && ++*framesAfterData == 2)
            QTimer::singleShot(0, window, [shoot] { shoot("with attitude data"); });
    });
    QTimer::singleShot(options.screenshotTimeoutMs, window, [shoot, dataSeen] {
        shoot(*dataSeen ? "without the unit's status messages (time-out)"
                        : "without attitude data (time-out)");
    });
}
} // namespace

int RunApplication(int argc, char** argv, const LaunchOptions& options) {
    // This process may be the child that names the OpenGL renderer for its parent.
    const int probe = RunOpenGLProbeIfAsked(argc, argv);
    if (probe >= 0)
        return probe;
    QGuiApplication app(argc, argv);
    QGuiApplication::setWindowIcon(ApplicationIcon());

    QScreen* screen = QGuiApplication::primaryScreen();
    if (screen) {
        screenDPI = screen->physicalDotsPerInch();
        screenGeometry = screen->geometry();
        screenSize = screen->size();
    }

    // Without a graphics processor, OpenGL would rasterise the page on the CPU.
    ChooseSceneGraph();

    RegisterQmlTypes();

    // The weather page reads the latest texts; the handler lives as long as the receiver.
    pGDL = new CGDL90(options.port, new LatestTexts);

    int result;
    {
        QtQuick2ApplicationViewer viewer;
        QSurfaceFormat format = viewer.requestedFormat();
        format.setSamples(16);
        viewer.setFormat(format);

        viewer.setSource(QUrl(QStringLiteral("qrc:qml/VextralMoro/main.qml")));
        // The pages are laid out for a 360 x 480 portrait window.
        viewer.resize(360, 480);
        // Loading the page has opened the port; a receiver that could not bind it hears nothing.
        if (pGDL->BoundPort() == 0) {
            const QString problem = PortBindProblem(options.port);
            if (!problem.isEmpty())
                qCritical("%s", qPrintable(problem));
        }

        pGDL->Start();
        viewer.showExpanded();
        if (!options.screenshotPath.isEmpty())
            ArmScreenshot(&viewer, options);

        result = app.exec();
    }
    // The receiver stays valid to the end of the process; its threads end with it.
    return result;
}
