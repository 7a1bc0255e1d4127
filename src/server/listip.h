#pragma once

#include "data/banrecord.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

class BanStore;

// One address ban read from a game server's listip.cfg or banned_ip.cfg.
struct ServerBan {
    int line = 0;
    QString address; // four decimal numbers; trailing zero numbers stand for a whole subnet
    bool subnet = false;
    bool widened = false; // a prefix that was not whole numbers, widened to the enclosing one
    QString nickname;     // "unknown" when the line carries none
    ReasonSet reasons;
};

struct SkippedLine {
    int line = 0;
    QString reason;
};

struct ServerFile {
    std::vector<ServerBan> bans;
    std::vector<SkippedLine> skipped;
};

// Reads every dialect of addip lines: "addip 0 1.2.3.4", "addip 0.0 89.25.0.0", "addip 0 10.20.0.0/15",
// "A.B.C", ":port" tails, tabs or several blanks, "//" comments and blank lines. Only permanent bans (0 minutes)
// are taken; the comment "// nickname | reasons" that the export writes gives the nickname and the reasons.
ServerFile ParseServerBanFile(const QByteArray& bytes);

// The reasons of a reason text such as "CHEAT/SWEARING" or "SWEARENG".
ReasonSet ParseReasonText(const QString& text);

// The address in plain dotted form when it is an IPv4 address (leading zeros dropped), else nullopt.
std::optional<QString> NormalIpv4(const QString& address);

struct ImportSummary {
    int added = 0;
    int present = 0;
    int widened = 0;
    std::vector<SkippedLine> skipped;

    // "N new, M already present, K skipped", then one line per skipped line.
    QString Text() const;
};

// Adds the bans of a server file that are not stored yet, as permanent bans started now, in one write.
ImportSummary ImportServerBans(BanStore& store, const QByteArray& bytes, const QString& fileName, const QDateTime& now);
ImportSummary ImportServerBanFile(BanStore& store, const QString& path, const QDateTime& now);

struct ExportSummary {
    int written = 0;
    int leftOut = 0; // addresses that are no IPv4 address
    QString Text() const;
};

// The running permanent bans as addip lines, CR LF after each; with temporary bans also the running
// temporary ones with the minutes they have left, after a first line that says when the file was written.
QByteArray ServerBanFileText(const BanStore& store, const QDateTime& now, bool withTemporary, ExportSummary& summary);
ExportSummary ExportServerBanFile(BanStore& store, const QString& path, const QDateTime& now, bool withTemporary);
