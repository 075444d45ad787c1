// The main window class and its path rule.
#include "qtquick2applicationviewer.h"

#include "flashupgrade.h"

#include <QCoreApplication>
#include <QDir>
#include <QKeyEvent>
#include <QQuickItem>
#include <QQmlEngine>
#include <QUrl>

// Wraps the QML view in a window that lets the page steer it: Escape is passed on as goBack, and a
// close during flashing as confirmClose. File names given to the window go through adjustPath
// before the engine sees them.
class QtQuick2ApplicationViewerPrivate {
public:
    QString mainQmlFile;
    // The leading :: matters: without it the function would call itself endlessly.
    static QString adjustPath(const QString& path) { return ::adjustPath(path); }
};

QString adjustPath(const QString& path) {
    if (QDir::isAbsolutePath(path))
        return path;
    // With the executable in /opt/app/bin, "qml/a.qml" becomes
    // /opt/app/bin/../Resources/qml/a.qml.
    return QStringLiteral("%1/../Resources/%2").arg(QCoreApplication::applicationDirPath(), path);
}

QtQuick2ApplicationViewer::QtQuick2ApplicationViewer(QWindow* parent)
    : QQuickView(parent), d(new QtQuick2ApplicationViewerPrivate) {
    // Qt.quit() in a page becomes a close, so it meets the same check in event().
    connect(engine(), &QQmlEngine::quit, this, &QWindow::close);
    setResizeMode(QQuickView::SizeRootObjectToView);
    setTitle(QStringLiteral("VextralMoro"));
}

QtQuick2ApplicationViewer::~QtQuick2ApplicationViewer() { delete d; }

void QtQuick2ApplicationViewer::setMainQmlFile(const QString& file) {
    d->mainQmlFile = QtQuick2ApplicationViewerPrivate::adjustPath(file);
    setSource(QUrl::fromLocalFile(d->mainQmlFile));
}

void QtQuick2ApplicationViewer::addImportPath(const QString& path) {
    engine()->addImportPath(QtQuick2ApplicationViewerPrivate::adjustPath(path));
}

void QtQuick2ApplicationViewer::showExpanded() { show(); }

void QtQuick2ApplicationViewer::keyPressEvent(QKeyEvent* event) {
    // The base class runs first, since it delivers the key to the focused item, whose answer is
    // read next.
    QQuickView::keyPressEvent(event);
    // A page that handles Escape itself (closing something of its own first) keeps it.
    const bool taken = activeFocusItem() && event->isAccepted();
    // Holding Escape down goes back only once.
    if (event->key() == Qt::Key_Escape && !event->isAutoRepeat() && !taken && rootObject())
        QMetaObject::invokeMethod(rootObject(), "goBack");
}

bool QtQuick2ApplicationViewer::event(QEvent* event) {
    // A root without closeConfirmed reads as false, so the close is refused.
    if (event->type() == QEvent::Close && flashThread && rootObject() &&
        !rootObject()->property("closeConfirmed").toBool()) {
        // Closing now would leave the unit in its boot image.
        event->ignore();
        QMetaObject::invokeMethod(rootObject(), "confirmClose");
        return true;
    }
    return QQuickView::event(event);
}
