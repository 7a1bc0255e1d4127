#pragma once

#include <QString>

// Writes banlist.dat and settings.ini of `count` records into `dir`, laid out as the old program left them:
// Windows-1251, CR LF, one section per field in order of first write. Russian and Latin nicknames, about 5 %
// subnet bans, about 3 % deleted records (their reason lines stay), all six durations.
void GenerateBanFiles(const QString& dir, int count, unsigned seed = 2009);
