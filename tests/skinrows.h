#pragma once

// One row per skin, named and keyed by its menu action, for the tests that check something in every skin.

#include "mainwindow/skins.h"

#include <QTest>

inline void AddSkinRows() {
    QTest::addColumn<QString>("action");
    for (const SkinInfo& skin : Skins()) {
        QTest::newRow(skin.action) << QString::fromLatin1(skin.action);
    }
}
