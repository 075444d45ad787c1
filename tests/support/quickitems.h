// Finding items of a loaded QML scene by their objectName, for the tests that drive the pages.
#pragma once

#include <QQuickItem>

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
