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
};

// Fills the pending ban: start from the clock's hour and minute and the current date, end from the duration.
// Without a checked duration the previous minutes and label stay.
void FillPendingBan(PendingBan& pending, const EntryValues& values, int hour, int minute, const QDate& currentDate);

// The values an edit rewrites: nickname, address, comment and the reasons always; length, type and end only when
// the duration was changed (a click on the checked one counts), so an unchanged ban keeps its end.
struct EditedFields {
    std::vector<std::pair<BanField, QString>> texts;
    std::vector<std::pair<BanField, int>> numbers;
};
EditedFields FieldsOfEdit(const PendingBan& pending, bool durationChanged);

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
