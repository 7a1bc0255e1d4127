/*
 * Holds the table of the eight built-in skins and builds a skin's style sheet from two resources:
 * one sheet template and one palette file. SkinStyleSheet first checks the name against the table.
 * On its first call with a known name, it reads and parses both resources once. It then fills the
 * template from that skin's palette.
 */
#include "skins.h"

#include "skinsheet.h"

#include <QFile>

// The resources are linked from a static library, whose initialiser the linker would otherwise drop.
// (Q_INIT_RESOURCE declares a global function, so this stays outside any namespace.)
static void LoadResources() {
    // The lambda runs once, on the first call from any thread; later calls only read the flag.
    static const bool loaded = [] {
        Q_INIT_RESOURCE(nabrix);
        return true;
    }();
    Q_UNUSED(loaded);
}

namespace {

QString ReadResource(const QString& path) {
    LoadResources();
    QFile file(path);
    // A resource that cannot be opened reads as an empty string. An empty palette text yields no
    // palettes, so FillSheet then throws naming every slot the template has.
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

} // namespace

const std::array<SkinInfo, 8>& Skins() {
    static const std::array<SkinInfo, 8> skins = {{
        {"Cold1", QStringLiteral("Cold"), QStringLiteral("Cold (internal)")},
        {"DarkGlass1", QStringLiteral("DarkGlass"), QStringLiteral("DarkGlass (internal)")},
        {"Office2007black1", QStringLiteral("Office 2007 black"), QStringLiteral("Office2007 Black (internal)")},
        {"Steam1", QStringLiteral("Steam"), QStringLiteral("Steam (internal)")},
        {"Terminal4bit1", QStringLiteral("Terminal 4 bit"), QStringLiteral("terminal4bit (internal)")},
        {"Vista1", QStringLiteral("Vista"), QStringLiteral("Vista (internal)")},
        {"WLM1", QStringLiteral("WLM"), QStringLiteral("WLM (internal)")},
        {"WMP20081", QStringLiteral("WMP 2008"), QStringLiteral("WMP 2008 (internal)")},
    }};
    return skins;
}

const SkinInfo* FindSkin(const QString& name) {
    for (const SkinInfo& skin : Skins()) {
        // The comparison is exact and case-sensitive, so "steam (internal)" finds nothing.
        if (skin.name == name) {
            return &skin;
        }
    }
    return nullptr;
}

QString SkinStyleSheet(const QString& name) {
    if (FindSkin(name) == nullptr) {
        return QString();
    }
    static const QString sheetTemplate = ReadResource(QStringLiteral(":/skins/skin.qss"));
    static const QHash<QString, SkinPalette> palettes =
        ParsePalettes(ReadResource(QStringLiteral(":/skins/palettes.ini")));
    return FillSheet(sheetTemplate, palettes.value(name));
}
