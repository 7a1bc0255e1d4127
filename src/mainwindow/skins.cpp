#include "skins.h"

#include <QFile>

// The resources are linked from a static library, whose initialiser the linker would otherwise drop.
// (Q_INIT_RESOURCE declares a global function, so this stays outside any namespace.)
static void LoadResources() {
    static const bool loaded = [] {
        Q_INIT_RESOURCE(nabrix);
        return true;
    }();
    Q_UNUSED(loaded);
}

const std::array<SkinInfo, 8>& Skins() {
    static const std::array<SkinInfo, 8> skins = {{
        {"Cold1", QStringLiteral("Cold"), QStringLiteral("Cold (internal)"), QStringLiteral(":/skins/cold.qss")},
        {"DarkGlass1", QStringLiteral("DarkGlass"), QStringLiteral("DarkGlass (internal)"),
         QStringLiteral(":/skins/darkglass.qss")},
        {"Office2007black1", QStringLiteral("Office 2007 black"), QStringLiteral("Office2007 Black (internal)"),
         QStringLiteral(":/skins/office2007black.qss")},
        {"Steam1", QStringLiteral("Steam"), QStringLiteral("Steam (internal)"), QStringLiteral(":/skins/steam.qss")},
        {"Terminal4bit1", QStringLiteral("Terminal 4 bit"), QStringLiteral("terminal4bit (internal)"),
         QStringLiteral(":/skins/terminal4bit.qss")},
        {"Vista1", QStringLiteral("Vista"), QStringLiteral("Vista (internal)"), QStringLiteral(":/skins/vista.qss")},
        {"WLM1", QStringLiteral("WLM"), QStringLiteral("WLM (internal)"), QStringLiteral(":/skins/wlm.qss")},
        {"WMP20081", QStringLiteral("WMP 2008"), QStringLiteral("WMP 2008 (internal)"),
         QStringLiteral(":/skins/wmp2008.qss")},
    }};
    return skins;
}

const SkinInfo* FindSkin(const QString& name) {
    for (const SkinInfo& skin : Skins()) {
        if (skin.name == name) {
            return &skin;
        }
    }
    return nullptr;
}

QString SkinStyleSheet(const QString& name) {
    const SkinInfo* skin = FindSkin(name);
    if (skin == nullptr) {
        return QString();
    }
    LoadResources();
    QFile file(skin->sheet);
    if (!file.open(QIODevice::ReadOnly)) {
        return QString();
    }
    return QString::fromUtf8(file.readAll());
}
