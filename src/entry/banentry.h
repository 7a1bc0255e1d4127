#pragma once

#include "data/banrecord.h"
#include "data/bantime.h"

#include <QDate>
#include <QString>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

// The values of the ban being added or edited, handed from the entry dialog to the command that writes them.
using PendingBan = BanRecord;

struct NicknameAndAddress {
    QString nickname;
    QString address;
    QString steamId; // a player's unique id as the server showed it; empty when none is known
};

// Reads a nickname and an address from copied text such as "   -   Player - 10.0.0.5:27005" or
// "\r\nSome - Name - 192.168.1.2:27015"; nullopt when the text does not start that way.
std::optional<NicknameAndAddress> ParseClipboardBan(const QString& text);

// What the entry dialog holds when OK is pressed.
struct EntryValues {
    QString nickname;
    QString address;
    std::optional<DurationChoice> duration; // none when no duration button is checked
    ReasonSet reasons;
    bool commentChecked = false;
    QString comment;
    QString steamId; // as typed, in any form ReadSteamId reads; empty for none
    IdMatch match = IdMatch::Ip;
};

// Why the entry's id and match cannot make a ban ("SteamID: ..." for the field to fix), or an empty text when they
// can: a typed id must name one account; a ban by id needs one, and a ban by both an address as well.
QString EntryIdProblem(const EntryValues& values);
// The match an id shown or typed in the dialog suggests: by both with an address, by the id alone without one; by the
// address when the text names no account (STEAM_ID_LAN, BOT, an id made up from an address...).
IdMatch SuggestedMatch(const QString& steamId, const QString& address);

// Fills the pending ban: start from the clock's hour and minute and the current date, end from the duration.
// Without a checked duration the previous minutes and label stay. The id is stored as the engine writes it; a ban of
// an account without a nickname takes the id as its nickname, which keeps it listed. The values must pass
// EntryIdProblem.
void FillPendingBan(PendingBan& pending, const EntryValues& values, int hour, int minute, const QDate& currentDate);

// The values an edit rewrites: nickname, address, comment, the reasons and the id always; length, type and end only
// when the duration was changed (a click on the checked one counts), so an unchanged ban keeps its end. The id is
// stamped with `storedStart`, the start the record keeps through the edit; without an id its lines go.
struct EditedFields {
    std::vector<std::pair<BanField, QString>> texts;
    std::vector<std::pair<BanField, int>> numbers;
    std::vector<BanField> erased;
};
EditedFields FieldsOfEdit(const PendingBan& pending, bool durationChanged, const BanTime& storedStart);

// Throws NabrixError saying why when the ban file could not hold the text.
using TextCheck = std::function<void(const QString&)>;

// What the entry dialog starts from.
struct EntryStart {
    bool subnetMode = false;
    // Read when OK is pressed: a list refresh while the dialog is open renews the main window's date.
    std::function<QDate()> currentDate{};
    // The last OK's values: without a checked duration their length and label stay.
    PendingBan previous{};
    // A stored ban to show for viewing and editing, in place of whatever the clipboard holds.
    std::optional<BanRecord> record{};
    // A player's nickname and address, in place of whatever the clipboard holds.
    std::optional<NicknameAndAddress> prefill{};
};

// What the entry dialog hands back on OK.
struct EntryOutcome {
    PendingBan pending;
    // A duration button was clicked, even the one already checked; showing a stored ban's duration does not count.
    bool durationChanged = false;
};
