/*
 * Reads the INI-like palette text into per-skin role maps, and fills a sheet template's ${role}
 * slots from one of those maps. SlotPattern is the single definition of a slot, shared by
 * SheetRoles and FillSheet, so both see the same roles. Every error surfaces as NabrixError.
 */
#include "skinsheet.h"

#include "data/nabrixerror.h"

#include <QRegularExpression>

namespace {

const QRegularExpression& SlotPattern() {
    // A role is letters, digits and hyphens; text such as "${a_b}" matches no slot and is copied
    // unchanged.
    static const QRegularExpression pattern(QStringLiteral("\\$\\{([A-Za-z0-9-]+)\\}"));
    return pattern;
}

} // namespace

QHash<QString, SkinPalette> ParsePalettes(const QString& text) {
    QHash<QString, SkinPalette> palettes;
    SkinPalette* current = nullptr;
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString line = lines[i].trimmed();
        const auto fail = [&](const QString& why) {
            // i counts from zero, so the message shows the 1-based line number.
            throw NabrixError(QStringLiteral("Palette line %1: %2").arg(i + 1).arg(why));
        };
        if (line.isEmpty() || line.startsWith(QLatin1Char(';'))) {
            continue;
        }
        if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
            const QString name = line.mid(1, line.size() - 2);
            if (palettes.contains(name)) {
                fail(QStringLiteral("skin \"%1\" given twice").arg(name));
            }
            current = &palettes[name];
            continue;
        }
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        // equals <= 0 rejects a line without '=' and also one that starts with it, which would
        // give an empty role. A role line before any "[name]" fails too.
        if (current == nullptr || equals <= 0) {
            fail(QStringLiteral("not a skin name or a \"role = value\" line"));
        }
        const QString role = line.left(equals).trimmed();
        if (current->contains(role)) {
            fail(QStringLiteral("role \"%1\" given twice").arg(role));
        }
        // For example, "frame = #202020" stores role "frame" with value "#202020", with the spaces
        // around both parts trimmed.
        current->insert(role, line.mid(equals + 1).trimmed());
    }
    return palettes;
}

QStringList SheetRoles(const QString& sheetTemplate) {
    QStringList roles;
    auto matches = SlotPattern().globalMatch(sheetTemplate);
    while (matches.hasNext()) {
        const QString role = matches.next().captured(1);
        if (!roles.contains(role)) {
            roles.append(role);
        }
    }
    return roles;
}

QString FillSheet(const QString& sheetTemplate, const SkinPalette& palette) {
    QString sheet;
    // Leaves room for values longer than their slots: an 800-character template reserves 1000.
    sheet.reserve(sheetTemplate.size() + sheetTemplate.size() / 4);
    QStringList missing;
    qsizetype done = 0;
    auto matches = SlotPattern().globalMatch(sheetTemplate);
    while (matches.hasNext()) {
        const QRegularExpressionMatch match = matches.next();
        // Copies the plain text between the previous slot's end and this slot's start.
        sheet += QStringView(sheetTemplate).mid(done, match.capturedStart() - done);
        const auto value = palette.constFind(match.captured(1));
        if (value == palette.constEnd()) {
            if (!missing.contains(match.captured(1))) {
                missing.append(match.captured(1));
            }
        } else {
            sheet += *value;
        }
        done = match.capturedEnd();
    }
    if (!missing.isEmpty()) {
        // All unfilled roles are gathered before throwing, each once, so one error names every
        // gap.
        throw NabrixError(QStringLiteral("The skin has no value for %1").arg(missing.join(QStringLiteral(", "))));
    }
    sheet += QStringView(sheetTemplate).mid(done);
    return sheet;
}
