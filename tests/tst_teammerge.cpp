/*
 * Checks the three-way, field-by-field merge of two ban states against the state both sides last
 * agreed on, with one data row per case. Each row starts from one fixed agreed ban. With applies
 * an edit to a copy for this side, while Stored does the same and also stamps the store's later
 * version and writer. The test function passes all three states to Merge. It then checks the
 * merged content, the ordered list of conflicting fields, and the version the merged state
 * carries.
 */
#include "team/teammerge.h"

#include <QTest>

#include <functional>

// Lets TeamBan be a QTest data column type and travel through QFETCH.
Q_DECLARE_METATYPE(TeamBan)

namespace {

using Edit = std::function<void(TeamBan&)>;

// Each reason is its own bit, so one reasons value can hold several at once and each bit can merge
// on its own.
constexpr int Cheat = 1 << 0;
constexpr int Aim = 1 << 1;
constexpr int Wh = 1 << 2;

// The base every case edits: version 7, only the first reason bit, and a one-day length.
TeamBan Agreed() {
    TeamBan ban;
    ban.uid = QStringLiteral("0b9d5c1e-64a2-4c1f-9b0e-2f4a3c7d8e01");
    ban.nickname = QStringLiteral("Вася");
    ban.address = QStringLiteral("10.0.0.1");
    ban.steamId = QStringLiteral("STEAM_0:0:1");
    ban.match = QStringLiteral("id");
    ban.startsAt = 1700000000;
    ban.minutes = 1440;
    // 1440 minutes times 60 is 86400 seconds, so the end is the start plus exactly the stated
    // length.
    ban.endsAt = 1700086400;
    ban.reasons = Cheat;
    ban.comment = QStringLiteral("wall");
    ban.version = 7;
    ban.changedBy = QStringLiteral("alice");
    ban.changedAt = QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC);
    return ban;
}

// Each call starts from a fresh copy of the base, so the edits of one row never leak into another.
TeamBan With(const Edit& edit) {
    TeamBan ban = Agreed();
    edit(ban);
    return ban;
}

// A remote state as the store hands it back: a later version of its own counter.
TeamBan Stored(const Edit& edit) {
    TeamBan ban = With(edit);
    // Version 12, against the base's 7, is what the merged state must carry back; the last check
    // in mergesFieldByField relies on it.
    ban.version = 12;
    ban.changedBy = QStringLiteral("bob");
    return ban;
}

// Builds name=text pairs for every field, walking the enum from 0 to TeamFieldCount, for the
// failure message.
QString Describe(const TeamBan& ban) {
    QStringList parts;
    for (int i = 0; i < TeamFieldCount; ++i) {
        parts.append(FieldName(static_cast<TeamField>(i)) + QLatin1Char('=') +
                     FieldText(ban, static_cast<TeamField>(i)));
    }
    return parts.join(QStringLiteral("; "));
}

} // namespace

class TestTeamMerge final : public QObject {
    Q_OBJECT

private slots:
    void mergesFieldByField_data();
    void mergesFieldByField();
};

void TestTeamMerge::mergesFieldByField_data() {
    QTest::addColumn<bool>("hasAgreed");
    QTest::addColumn<TeamBan>("local");
    QTest::addColumn<TeamBan>("remote");
    QTest::addColumn<TeamBan>("expected");
    QTest::addColumn<QList<TeamField>>("conflicts");
    QTest::addColumn<TeamBan>("agreed");

    // Returns an edit that sets the nickname; the captured pointer is a string literal, so it
    // stays valid when the edit runs later inside With or Stored.
    const auto nick = [](const char* name) { return [name](TeamBan& b) { b.nickname = QString::fromUtf8(name); }; };
    const Edit none = [](TeamBan&) {};
    const Edit comment = [](TeamBan& b) { b.comment = QStringLiteral("wall, seen twice"); };
    const Edit unban = [](TeamBan& b) { b.deleted = true; };

    // When only one side moved a field away from the base, that side's value is taken and nothing
    // conflicts.
    QTest::newRow("only this side changed")
        << true << With(nick("Вася2")) << Stored(none) << With(nick("Вася2")) << QList<TeamField>{} << Agreed();
    QTest::newRow("only the store changed")
        << true << With(none) << Stored(nick("Петя")) << With(nick("Петя")) << QList<TeamField>{} << Agreed();
    QTest::newRow("different fields on each side")
        << true << With(nick("Вася2")) << Stored(comment) << With([&](TeamBan& b) {
               nick("Вася2")(b);
               comment(b);
           })
        << QList<TeamField>{} << Agreed();
    QTest::newRow("same field, same value")
        << true << With(nick("Петя")) << Stored(nick("Петя")) << With(nick("Петя")) << QList<TeamField>{} << Agreed();
    // Both sides moved the nickname to different values, so the field is reported and the merged
    // state keeps this side's value.
    QTest::newRow("same field, different values")
        << true << With(nick("Вася2")) << Stored(nick("Петя")) << With(nick("Вася2"))
        << QList<TeamField>{TeamField::Nickname} << Agreed();
    // Reasons merge bit by bit. The base is 1, this side is 1|2 = 3 and the store is 1|4 = 5; each
    // new bit came from one side only, so the merge is 7.
    QTest::newRow("a reason added on each side keeps both")
        << true << With([](TeamBan& b) { b.reasons |= Aim; }) << Stored([](TeamBan& b) { b.reasons |= Wh; })
        << With([](TeamBan& b) { b.reasons |= Aim | Wh; }) << QList<TeamField>{} << Agreed();
    // The base is 1, this side is 3 and the store is 1 & ~1 = 0. The second bit was added here and
    // the first removed there, so the merge is 2.
    QTest::newRow("a reason added here, another taken off there")
        << true << With([](TeamBan& b) { b.reasons |= Aim; }) << Stored([](TeamBan& b) { b.reasons &= ~Cheat; })
        << With([](TeamBan& b) { b.reasons = Aim; }) << QList<TeamField>{} << Agreed();
    // The length's parts are never mixed: one side's minutes with the other's end would be a length nobody set.
    QTest::newRow("length changed on each side is one conflict, kept whole")
        << true << With([](TeamBan& b) { b.minutes = 10080, b.endsAt = b.startsAt + 10080 * 60; })
        << Stored([](TeamBan& b) { b.startsAt += 3600, b.endsAt += 3600; })
        << With([](TeamBan& b) { b.minutes = 10080, b.endsAt = b.startsAt + 10080 * 60; })
        << QList<TeamField>{TeamField::Length} << Agreed();
    // SteamID and match count as one identity field, so changes to different parts still conflict
    // and this side's identity is kept whole.
    QTest::newRow("SteamID here, match there is one conflict")
        << true << With([](TeamBan& b) { b.steamId = QStringLiteral("STEAM_0:1:1"); })
        << Stored([](TeamBan& b) { b.match = QStringLiteral("ip"); })
        << With([](TeamBan& b) { b.steamId = QStringLiteral("STEAM_0:1:1"); }) << QList<TeamField>{TeamField::Identity}
        << Agreed();
    // An unban against any edit on the other side is a Deleted conflict whichever side unbanned;
    // the merged ban stays running and carries the edit.
    QTest::newRow("unban here, edit there: the ban keeps running")
        << true << With(unban) << Stored(comment) << With(comment) << QList<TeamField>{TeamField::Deleted} << Agreed();
    QTest::newRow("edit here, unban there: the ban keeps running")
        << true << With(comment) << Stored(unban) << With(comment) << QList<TeamField>{TeamField::Deleted} << Agreed();
    QTest::newRow("unban on both sides") << true << With(unban) << Stored(unban) << With(unban) << QList<TeamField>{}
                                         << Agreed();
    QTest::newRow("unban here, nothing there")
        << true << With(unban) << Stored(none) << With(unban) << QList<TeamField>{} << Agreed();
    QTest::newRow("unban there, nothing here")
        << true << With(none) << Stored(unban) << With(unban) << QList<TeamField>{} << Agreed();
    QTest::newRow("unban and a reason on the same side, nothing there")
        << true << With([](TeamBan& b) { b.deleted = true, b.reasons |= Aim; }) << Stored(none)
        << With([](TeamBan& b) { b.deleted = true, b.reasons |= Aim; }) << QList<TeamField>{} << Agreed();
    // Without an agreed state nothing shows which side changed, so equal content merges quietly
    // and each differing field is a conflict.
    QTest::newRow("no agreed state, same content")
        << false << With(none) << Stored(none) << With(none) << QList<TeamField>{} << Agreed();
    // The conflict list is compared in order, so Comment must come before the Aim reason field.
    QTest::newRow("no agreed state, every difference is a conflict")
        << false << With([](TeamBan& b) { b.reasons |= Aim; }) << Stored(comment)
        << With([](TeamBan& b) { b.reasons |= Aim; }) << QList<TeamField>{TeamField::Comment, TeamField::Aim}
        << Agreed();
    QTest::newRow("no agreed state, unbanned on one side only")
        << false << With(none) << Stored(unban) << With(none) << QList<TeamField>{TeamField::Deleted} << Agreed();
    // A later clock on this side does not make its value win: only the store's counter orders states.
    QTest::newRow("a later clock here does not win") << true << With([](TeamBan& b) {
        b.nickname = QStringLiteral("Вася2");
        b.changedAt = QDateTime::fromSecsSinceEpoch(1900000000, Qt::UTC);
    }) << Stored([](TeamBan& b) {
        b.nickname = QStringLiteral("Петя");
        b.changedAt = QDateTime::fromSecsSinceEpoch(1600000000, Qt::UTC);
    }) << With(nick("Вася2")) << QList<TeamField>{TeamField::Nickname}
                                                     << Agreed();
    // Restoring a ban that someone else edited while it was unbanned loses neither change.
    QTest::newRow("restored here, edited while unbanned there") << true << With(none) << Stored([&](TeamBan& b) {
        unban(b);
        comment(b);
    }) << With(comment) << QList<TeamField>{} << With(unban);
}

void TestTeamMerge::mergesFieldByField() {
    QFETCH(bool, hasAgreed);
    QFETCH(TeamBan, local);
    QFETCH(TeamBan, remote);
    QFETCH(TeamBan, expected);
    QFETCH(QList<TeamField>, conflicts);
    QFETCH(TeamBan, agreed);

    // Without an agreed state Merge gets nullopt, and the row's agreed column goes unused.
    const TeamMergeResult result = Merge(hasAgreed ? std::optional<TeamBan>(agreed) : std::nullopt, local, remote);
    // The expected state keeps version 7 while the merged one must carry 12, so SameContent cannot
    // be comparing versions.
    QVERIFY2(result.merged.SameContent(expected), qPrintable(QStringLiteral("merged: ") + Describe(result.merged) +
                                                             QStringLiteral("\nexpected: ") + Describe(expected)));
    QCOMPARE(result.conflicts, conflicts);
    // The merged state takes the counter of the store state it was merged against.
    QCOMPARE(result.merged.version, remote.version);
}

QTEST_GUILESS_MAIN(TestTeamMerge)
#include "tst_teammerge.moc"
