// Finding items of a loaded QML scene by their objectName, for the tests that drive the pages.
#pragma once

#include <QQuickItem>
#include <QQuickWindow>
#include <QtTest>

inline QQuickItem* FindItem(QQuickItem* root, const QString& name) {
    if (!root)
        return nullptr;
    if (root->objectName() == name)
        return root;
    for (QQuickItem* child : root->childItems())
        if (QQuickItem* found = FindItem(child, name))
            return found;
    return nullptr;
}

// The objectName of the page on top of the scene's main StackView, and whether it is still moving.
inline QString CurrentPage(QQuickItem* root) {
    QQuickItem* stack = FindItem(root, QStringLiteral("mainStack"));
    auto* current = stack ? stack->property("currentItem").value<QQuickItem*>() : nullptr;
    return current ? current->objectName() : QString();
}
inline bool StackIdle(QQuickItem* root) {
    QQuickItem* stack = FindItem(root, QStringLiteral("mainStack"));
    return stack && !stack->property("busy").toBool();
}

// A left click on a visible item, at its centre unless a point of its own is given.
inline void ClickItem(QQuickWindow* window, QQuickItem* item, QPointF at = QPointF(-1, -1)) {
    QVERIFY(item);
    QVERIFY(item->isVisible());
    if (at.x() < 0)
        at = QPointF(item->width() / 2, item->height() / 2);
    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, item->mapToScene(at).toPoint());
}
