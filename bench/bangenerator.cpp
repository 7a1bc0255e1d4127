/*
 * Builds a synthetic ban folder from a seeded Mersenne Twister, so the same seed and count always
 * give the same files. Each record's fields are appended as "number=value" lines to one text
 * buffer per field. Every non-empty buffer is then encoded to Windows-1251 and written under its
 * own bracketed key, with the BanReason section written last, and settings.ini records the count.
 */
#include "bangenerator.h"

#include "data/banrecord.h"
#include "data/bantime.h"

#include <QDir>
#include <QFile>
#include <QStringEncoder>

#include <array>
#include <random>

namespace {

const std::array<const char*, 12> Latin = {"Sniper",   "Player", "noob",  "xXx_Killer", "[PRO]",  "Dust2",
                                           "headshot", "n1ce",   "Ghost", "Tiger",      "Admin?", "Some - Name"};
const std::array<const char*, 10> Russian = {"Вася",   "Игрок", "Петя", "Снайпер", "Мамонт",
                                             "Кролик", "Тигр",  "Лёха", "Боец",    "Читер"};
// Two of the six entries are empty, so about a third of live bans get no comment text.
const std::array<const char*, 6> Comments = {"", "", "wallhack на de_dust2", "второй раз", "aim + spin", "мат в чате"};

} // namespace

void GenerateBanFiles(const QString& dir, int count, unsigned seed) {
    std::mt19937 random(seed);
    // Yields 0 to n-1. Every pick draws one number from the shared generator, so adding, removing
    // or reordering a pick changes every record after it.
    auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };

    std::array<QString, BanFieldCount> sections;
    auto add = [&](BanField field, int number, const QString& value) {
        sections[static_cast<std::size_t>(field)] +=
            QString::number(number) + QLatin1Char('=') + value + QLatin1String("\r\n");
    };
    for (int n = 1; n <= count; ++n) {
        const bool subnet = pick(100) < 5;
        const bool deleted = pick(100) < 3;
        const DurationInfo& duration = Durations()[std::size_t(pick(6))];
        // Hour 0–23, minute 0–59, day 1–31, month 1–12 and year 2005–2026, each drawn
        // independently.
        const BanTime start{pick(24), pick(60), 1 + pick(31), 1 + pick(12), 2005 + pick(22)};
        const BanTime end = DeriveEnd(start, duration.minutes);
        // Subnet bans carry SubnetMarker instead of a nickname. Other bans get a Latin or Russian
        // name plus 0 to 999, e.g. "Tiger417".
        QString nickname =
            subnet ? SubnetMarker
                   : QString::fromUtf8(pick(2) ? Latin[std::size_t(pick(12))] : Russian[std::size_t(pick(10))]) +
                         QString::number(pick(1000));
        // Subnet addresses end in .0.0. In a player's address the first part is 1 to 224 and the
        // last is 1 to 254.
        const QString ip =
            subnet ? QStringLiteral("%1.%2.0.0").arg(1 + pick(223)).arg(pick(256))
                   : QStringLiteral("%1.%2.%3.%4").arg(1 + pick(223)).arg(pick(256)).arg(pick(256)).arg(1 + pick(254));
        // A deleted record keeps only its reason lines and, for a subnet, its empty BanReason
        // line, so its number is missing from the other sections.
        if (!deleted) {
            add(BanField::Nickname, n, nickname);
            add(BanField::Ip, n, ip);
            add(BanField::BanTime, n, QString::number(duration.minutes));
            add(BanField::BanType, n, duration.label);
            add(BanField::BanHour, n, QString::number(start.hour));
            add(BanField::BanMinute, n, QString::number(start.minute));
            add(BanField::BanDay, n, QString::number(start.day));
            add(BanField::BanMonth, n, QString::number(start.month));
            add(BanField::BanYear, n, QString::number(start.year));
        }
        if (subnet) {
            add(BanField::BanReason, n, QString());
        }
        for (int r = 0; r < ReasonCount; ++r) {
            // Each reason flag is "1" one time in four.
            add(ReasonField(static_cast<Reason>(r)), n, pick(4) == 0 ? QStringLiteral("1") : QStringLiteral("0"));
        }
        if (!deleted) {
            add(BanField::BanEndHour, n, QString::number(end.hour));
            add(BanField::BanEndMin, n, QString::number(end.minute));
            add(BanField::BanEndDay, n, QString::number(end.day));
            add(BanField::BanEndMonth, n, QString::number(end.month));
            add(BanField::BanEndYear, n, QString::number(end.year));
            add(BanField::BanComment, n, QString::fromUtf8(Comments[std::size_t(pick(6))]));
        }
    }

    // Sections in order of first write: a player ban comes first, so BAN_REASON ends the file. Written a section at a
    // time: ten million bans are more text than one string holds.
    QStringEncoder encoder("windows-1251");
    QFile banList(QDir(dir).filePath(QStringLiteral("banlist.dat")));
    if (banList.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        // A section with no lines gets no header. Emptying the buffer once it is written frees
        // that text before the next section is encoded.
        const auto write = [&](BanField field) {
            QString& lines = sections[std::size_t(field)];
            if (!lines.isEmpty()) {
                banList.write(QByteArray('[' + QByteArray(FieldKey(field)) + "]\r\n"));
                banList.write(encoder.encode(lines));
                lines = QString();
            }
        };
        for (int i = 0; i < BanFieldCount; ++i) {
            if (static_cast<BanField>(i) != BanField::BanReason) {
                write(static_cast<BanField>(i));
            }
        }
        write(BanField::BanReason);
    }
    QFile settings(QDir(dir).filePath(QStringLiteral("settings.ini")));
    if (settings.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        // Counter is the count itself, which is the highest record number, deleted records
        // included.
        settings.write("[MainData]\r\nCounter=" + QByteArray::number(count) + "\r\nSkin=Steam (internal)\r\n");
    }
}
