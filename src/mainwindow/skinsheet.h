#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

// The values of one skin's slots, by role name ("frame", "selection", ...).
using SkinPalette = QHash<QString, QString>;

// The palettes of a palette file, by skin name: "[name]" opens a skin, "role = value" fills one of its slots;
// blank lines and lines starting with ';' are skipped. Throws NabrixError naming the first line it cannot read,
// a role given twice in one skin, or a skin given twice.
QHash<QString, SkinPalette> ParsePalettes(const QString& text);

// The roles a sheet template names, each once, in the order of their first slot "${role}".
QStringList SheetRoles(const QString& sheetTemplate);

// The template with every "${role}" replaced by the palette's value. Throws NabrixError naming the roles the
// palette lacks, so a skin is never shown with a slot left open.
QString FillSheet(const QString& sheetTemplate, const SkinPalette& palette);
