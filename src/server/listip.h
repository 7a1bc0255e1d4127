#pragma once

#include "data/address.h"
#include "data/banrecord.h"
#include "data/banstore.h"
#include "data/steamid.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <vector>

class BanStore;
class QFile;
class QIODevice;

// The game server engine a server ban file is read by. The original engine reads every 0 part of an address as
// "any number" wherever it stands; the maintained one (ReHLDS) reads only trailing 0 parts as a width, and A.B.C.D/N.
enum class ListIpEngine { Original, Rehlds };

QString EngineName(ListIpEngine engine); // "original" or "rehlds"
std::optional<ListIpEngine> EngineFromName(const QString& name);

// The longest command line the engine runs as one command, line end not counted.
inline constexpr int EngineLineLimit = 1023;

// An address filter as the server holds it: an address and how many of its leading bits must match.
struct AddressFilter {
    Ipv4 address;
    int width = 32;

    bool operator==(const AddressFilter&) const = default;
};

// The filter a stored ban stands for: a player ban is one address (ports and blanks dropped); a subnet ban keeps
// the width its trailing 0 parts say. nullopt, with the reason in `why`, when the text is no such address.
std::optional<AddressFilter> RecordFilter(const QString& ip, bool subnet, QString& why);

// The address as `engine` reads back exactly `filter` ("1.2.3.0/32" on ReHLDS), or nullopt with the reason in `why`
// (the original engine cannot say a 0 part before a non-zero one; no filter of everybody is ever written).
std::optional<QString> EngineAddress(const AddressFilter& filter, ListIpEngine engine, QString& why);

// A text of at most 80 characters of `text`, control characters shown as '?', for messages that quote input.
QString QuoteForMessage(const QString& text);

// One address ban a server ban file leaves standing after the server ran it.
struct ServerBan {
    int line = 0; // of the addip that set it
    AddressFilter filter;
    double minutes = 0; // 0 for a permanent ban
    QString nickname;   // from the comment "// nickname | reasons"; empty when the line carries none
    ReasonSet reasons;
    QString skipReason; // set when the filter is one no record can hold exactly

    bool Permanent() const { return minutes == 0; }
};

// One account ban a server ban file leaves standing after the server ran it.
struct ServerIdBan {
    int line = 0; // of the banid that set it
    SteamId id;
    double minutes = 0; // 0 for a permanent ban
    QString nickname;   // from the comment, as for an address ban
    ReasonSet reasons;

    bool Permanent() const { return minutes == 0; }
};

struct SkippedLine {
    int line = 0;
    QString reason;
};

// How many skipped lines a reading and its summary name; the rest are only counted, so junk of any size takes no
// more memory than this.
inline constexpr int MaxListedSkips = 300;
// A file whose first bytes, this many of them, hold no command of a ban file is not read on.
inline constexpr qint64 NoCommandLimit = qint64(4) << 20;

struct ServerFile {
    std::vector<ServerBan> bans;      // in the order the server first added them
    std::vector<SkippedLine> skipped; // the first MaxListedSkips, by line
    qint64 unlisted = 0;              // the skipped lines after those
    std::vector<ServerIdBan> idBans;  // in the order the server first added them
};

// Reads a server ban file as `engine` runs it: commands end at line ends and at ';' outside double quotes, tokens
// as the engine splits them, minutes through the engine's atof (below 0.01 permanent), a later removeip cancels an
// earlier addip, a later addip of the same filter replaces the earlier; banid and removeid likewise for accounts. Lines
// over the engine's 1,023 bytes are skipped without being held in memory. Each line is decoded by itself (UTF-8, else
// Windows-1251). Throws NabrixError when the first NoCommandLimit bytes hold no addip, removeip, banid, writeip or
// listip command: junk, or no ban file.
ServerFile ParseServerBanFile(QIODevice& device, ListIpEngine engine);
ServerFile ParseServerBanFile(const QByteArray& bytes, ListIpEngine engine);

// The reasons of a reason text such as "CHEAT/SWEARING" or "SWEARENG"; nullopt when a word is none of them.
std::optional<ReasonSet> ParseReasonText(const QString& text);

struct ImportSummary {
    int added = 0;
    int present = 0;
    int accounts = 0;                 // of the added ones, bans of an account
    std::vector<SkippedLine> skipped; // the first MaxListedSkips, by line
    qint64 unlisted = 0;              // the skipped lines after those

    // "N new, M already present, K skipped", how many of the new ones ban an account when any do, then one line per
    // listed skipped line and the count of the others.
    QString Text() const;
};

// Adds the permanent bans of a server file that the store holds no running permanent ban of the same width for, as
// permanent bans started now, in one write. What is new is decided under the folder lock on freshly read files.
ImportSummary ImportServerBans(BanStore& store, const QByteArray& bytes, const QString& fileName, const QDateTime& now,
                               ListIpEngine engine);
// A caller that reads no more after the import tells the store first (BanStore::EndRunAfterNextWrite).
ImportSummary ImportServerBanFile(BanStore& store, const QString& path, const QDateTime& now, ListIpEngine engine);

// A server ban file read on a thread of its own from the moment this is made, so a caller can read the ban folder
// meanwhile and then import it. Throws NabrixError when the file cannot be opened; waits for the thread when let go.
class ServerFileReading final {
public:
    ServerFileReading(const QString& path, ListIpEngine engine);

    // The file's bans made ready to be records: the nickname a record takes, and each one's address as text (empty
    // for a ban no record is made of).
    struct Ready {
        ServerFile file;
        std::vector<QString> addresses;
    };

private:
    friend ImportSummary ImportServerBanFile(BanStore& store, ServerFileReading reading, const QDateTime& now);
    QString m_name;
    std::unique_ptr<QFile> m_file; // read only by the thread until it is done
    std::future<Ready> m_ready;
};

ImportSummary ImportServerBanFile(BanStore& store, ServerFileReading reading, const QDateTime& now);

struct LeftOutBan {
    int number = 0;
    QString nickname;
    QString ip;
    QString reason;
};

// A running ban as a server is to hold it.
struct ServerBanEntry {
    int number = 0;
    QString nickname;
    AddressFilter filter;
    QString address;    // the filter as the engine writes it
    qint64 minutes = 0; // what is left, rounded up to a whole minute; 0 for a permanent ban
    ReasonSet reasons;

    // Holds the filter at least as long as `other`: permanent beats any time, else more minutes.
    bool Outlasts(const ServerBanEntry& other) const {
        return minutes == 0 || (other.minutes != 0 && minutes >= other.minutes);
    }
};

// Hands `take` every live ban that has not run out, the temporary ones only with withTemporary, one per filter: where
// several cover the same one, the longest (a permanent one before any temporary), so that the server, which keeps
// the time of the last addip of a filter, never holds it shorter. In record order of the bans kept. A ban the engine
// cannot hold goes to leftOut instead.
void ForEachServerBan(BanStore& store, const QDateTime& now, ListIpEngine engine, bool withTemporary,
                      std::vector<LeftOutBan>& leftOut, const std::function<void(const ServerBanEntry&)>& take);

// A running ban of an account as a server is to hold it.
struct ServerIdBanEntry {
    int number = 0;
    QString nickname;
    SteamId id;
    qint64 minutes = 0; // what is left, rounded up to a whole minute; 0 for a permanent ban
    ReasonSet reasons;

    bool Outlasts(const ServerIdBanEntry& other) const {
        return minutes == 0 || (other.minutes != 0 && minutes >= other.minutes);
    }
};

// Hands `take` every live ban of an account (its match id or both) that has not run out, the temporary ones only
// with withTemporary, one per account: the longest, as ForEachServerBan keeps one per filter. In record order.
void ForEachServerIdBan(BanStore& store, const QDateTime& now, bool withTemporary,
                        const std::function<void(const ServerIdBanEntry&)>& take);

struct ExportSummary {
    int written = 0;
    int shortened = 0; // nicknames cut in the comment to keep the line within the engine's limit
    std::vector<LeftOutBan> leftOut;
    int temporary = 0;    // temporary bans written, which the server restarts at every map change
    QStringList removals; // removeip commands for the bans the replaced file held that are deleted or run out here
    QStringList foreign;  // filters the replaced file held that the ban list never did

    QString Text() const;
};

// The running permanent bans as one addip line each, CR LF after each, with the comment "// nickname | reasons" in
// a form that cannot split a command; with temporary bans also the running temporary ones with the minutes they
// have left, after a first line that says when the file was written.
QByteArray ServerBanFileText(BanStore& store, const QDateTime& now, bool withTemporary, ListIpEngine engine,
                             ExportSummary& summary);
// Writes the file; when it replaces an earlier one, the summary lists removeip commands for what was dropped.
ExportSummary ExportServerBanFile(BanStore& store, const QString& path, const QDateTime& now, bool withTemporary,
                                  ListIpEngine engine);

// The same for the bans of accounts, as a banned.cfg: "banid 0 STEAM_0:Y:Z // nickname | reasons", with the comment,
// the line limit and the first line of the address file.
QByteArray BannedCfgText(BanStore& store, const QDateTime& now, bool withTemporary, ExportSummary& summary);
// Writes the file; when it replaces an earlier one, the summary lists removeid commands for what was dropped.
ExportSummary ExportBannedCfg(BanStore& store, const QString& path, const QDateTime& now, bool withTemporary);
