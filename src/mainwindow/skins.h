#pragma once

#include <QString>

#include <array>

// One of the eight built-in skins: its menu entry, the entry's caption and the name stored in settings.ini
// (compared byte for byte), which also names its palette.
struct SkinInfo {
    const char* action;
    QString caption;
    QString name;
};

const std::array<SkinInfo, 8>& Skins();

// The skin of a first start.
inline const QString DesignSkin = QStringLiteral("Steam (internal)");

// The skin with exactly this name, or nullptr.
const SkinInfo* FindSkin(const QString& name);
// The complete style sheet of a skin: the one sheet template filled from the skin's palette; empty when the name
// is none of the eight.
QString SkinStyleSheet(const QString& name);
