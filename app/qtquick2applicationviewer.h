// The main window: a QQuickView whose root item follows the window size.
#pragma once

#include <QQuickView>

class QtQuick2ApplicationViewerPrivate;

class QtQuick2ApplicationViewer : public QQuickView {
    Q_OBJECT
public:
    explicit QtQuick2ApplicationViewer(QWindow* parent = nullptr);
    ~QtQuick2ApplicationViewer() override;

    void setMainQmlFile(const QString& file);
    void addImportPath(const QString& path);
    void showExpanded();

protected:
    // While a firmware upgrade runs, a close asks the page first (the root's confirmClose) and
    // goes ahead only once it has been confirmed there.
    bool event(QEvent* event) override;
    // Escape that the page leaves alone goes back as the page's Back button does.
    void keyPressEvent(QKeyEvent* event) override;

private:
    QtQuick2ApplicationViewerPrivate* d;
};

// Relative paths resolve into the application bundle's resource folder beside the executable's
// folder; absolute paths are kept.
QString adjustPath(const QString& path);
