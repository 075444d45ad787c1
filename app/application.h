// Start-up of the application, shared by the executable and the screenshot launcher.
#pragma once

#include <QIcon>
#include <QRect>
#include <QSize>
#include <QString>

class QObject;
class QQmlEngine;
class QJSEngine;

extern double screenDPI;
extern QRect screenGeometry;
extern QSize screenSize;

// The three QML types the pages import.
void RegisterQmlTypes();
QObject* ahrsDataProvider(QQmlEngine*, QJSEngine*);

// Why UDP port `port` cannot be bound, in words for the user ("UDP port 43211 is in use by
// another program"); empty when it can be.
QString PortBindProblem(quint16 port);

// The application's icon in each of its drawn sizes.
QIcon ApplicationIcon();

struct LaunchOptions {
    // When set, the window is saved there as PNG once the first attitude data has been shown
    // (or after screenshotTimeoutMs), and the application quits.
    QString screenshotPath;
    int screenshotTimeoutMs = 5000;
    // UDP port the receiver listens on; the application always uses the unit's port 43211.
    unsigned short port = 43211;
};

int RunApplication(int argc, char** argv, const LaunchOptions& options);
