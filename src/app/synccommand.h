#pragma once

#include <QString>
#include <QStringList>

#include <cstdio>

// Exit code of --sync when conflicts wait for an administrator's decision.
inline constexpr int ExitConflicts = 3;

// True when the arguments ask for --sync or --print-store-schema.
bool IsTeamCommand(const QStringList& arguments);
// The lines --help gives these commands.
QString TeamCommandHelp();

// Runs --sync (with --data-dir and --store-password-file) or --print-store-schema: writes UTF-8 to the two streams and
// returns the exit code. The store's password comes from --store-password-file, else NABRIX_STORE_PASSWORD, else the
// key store; it is never written anywhere.
int RunTeamCommand(const QStringList& arguments, const QString& defaultDataDir, FILE* out, FILE* err);

// The key store's name for a shared store's password.
QString StorePasswordKey(const QString& user, const QString& host, int port, const QString& database);
