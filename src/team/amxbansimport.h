#pragma once

#include "data/banrecord.h"

#include <QDateTime>
#include <QString>

#include <optional>
#include <vector>

class BanStore;

// Where an AMXBans site keeps its bans. A host that starts with '/' is the server's Unix socket file.
struct AmxBansSettings {
    QString host;
    int port = 3306;
    QString database;
    QString user;
    QString password; // never written anywhere
    QString prefix = QStringLiteral("amx");
    int connectTimeoutSeconds = 10;
};

// One row of <prefix>_bans, as far as the import reads it; a NULL reads as an empty text or 0.
struct AmxBansRow {
    int bid = 0;
    QString playerIp;
    QString playerId;
    QString playerNick;
    QString adminNick;
    QString banType; // "S": by account; "SI": by address
    QString banReason;
    qint64 created = 0; // Unix seconds; 0 when unknown
    qint64 length = 0;  // minutes; 0 permanent, -1 unbanned
    QString serverName;
    bool expired = false; // set by the plugin only when a banned player comes back after the end, so often stale
};

// True when the prefix may name a table: letters, digits and '_' only.
bool IsAmxBansPrefix(QStringView prefix);

// Reads every row of <prefix>_bans in a read-only session, lowest bid first. Throws NabrixError when Qt's MySQL
// driver is missing (naming its package), the server cannot be reached or refuses, or the prefix is not a name.
std::vector<AmxBansRow> ReadAmxBans(const AmxBansSettings& settings);

// Whether the game server's plugin still keeps the player out: it looks only at rows with expired = 0 and lets a
// player in once created + length minutes has passed, unless the length is 0 or the start unknown (created = 0).
bool AmxBansRunning(const AmxBansRow& row, qint64 nowSeconds);

// The bid an imported record's comment names, as AmxBansComment writes it; nullopt for any other comment.
std::optional<int> ImportedBid(QStringView comment);

enum class AmxBansState { Running, RunOut, Unbanned };

// One row as it will be stored, and what the preview counts about it.
struct AmxBansMapped {
    BanRecord record;
    AmxBansState state = AmxBansState::RunOut;
    bool idRefused = false;   // a ban by account whose id names no single player: the record bans the address
    bool nameChanged = false; // the ban file cannot hold every character of the nickname
};

// The record a row becomes in the store's files at local time `now`.
AmxBansMapped MapAmxBansRow(const AmxBansRow& row, const BanStore& store, const QDateTime& now);

struct AmxBansPreview {
    int rows = 0;
    int alreadyImported = 0; // rows an earlier import wrote; they are left out
    int running = 0;
    int runOut = 0;
    int unbanned = 0;
    int refusedIds = 0;
    int namesChanged = 0;

    QString Text() const;
    bool operator==(const AmxBansPreview&) const = default;
};

struct AmxBansPlan {
    AmxBansPreview preview;
    std::vector<BanRecord> records; // the rows not imported before, lowest bid first
};

// What importing `rows` into `store` would add, judged against the records the store holds now.
AmxBansPlan PlanAmxBansImport(const std::vector<AmxBansRow>& rows, const BanStore& store, const QDateTime& now);

// Appends the rows not imported before in one write under the folder's lock, choosing them inside it; returns the
// preview of what was written.
AmxBansPreview ImportAmxBans(const std::vector<AmxBansRow>& rows, BanStore& store, const QDateTime& now);
