#pragma once

#include <QString>
#include <QStringList>

#include <cstdio>

class Clock;

// True when the arguments ask for --import-amxbans.
bool IsAmxBansCommand(const QStringList& arguments);
// The lines --help gives the command.
QString AmxBansCommandHelp();

// Runs --import-amxbans: reads the AMXBans site's bans, prints the preview and, without --preview, appends the bans
// not imported before. The database password comes from --amxbans-password-file, else NABRIX_AMXBANS_PASSWORD; it is
// never written anywhere. Returns 0 when done, 1 when the database or the ban files could not be read or written, 2
// for a mistake on the command line.
int RunAmxBansCommand(const QStringList& arguments, const QString& defaultDataDir, const Clock& clock, FILE* out,
                      FILE* err);
