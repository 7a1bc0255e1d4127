/*
 * Reads a player's account from any of its text forms and writes it back in the engine's form.
 * ReadSteamId trims and upper-cases the text and refuses the shared placeholder words. It then
 * tries the STEAM_/VALVE_ form, the [U:1:N] form and the 17-digit 64-bit form in turn. Each
 * refusal is reported through the optional pointer. EngineText splits the account back into Y and
 * Z.
 */
#include "steamid.h"

#include <QRegularExpression>

#include <array>
#include <limits>

namespace {

constexpr quint64 IndividualBase = 76561197960265728ull; // the 64-bit form of account 0
constexpr quint64 Most = std::numeric_limits<quint64>::max();

// Decimal digits as a number; nullopt past 64 bits.
std::optional<quint64> Number(QStringView digits) {
    quint64 value = 0;
    for (QChar c : digits) {
        const quint64 digit = c.unicode() - u'0';
        // Overflow is caught before it happens: value·10 + digit fits only when value ≤ (max −
        // digit)/10. So the 20 digits "18446744073709551616" give nullopt.
        if (value > (Most - digit) / 10) {
            return std::nullopt;
        }
        value = value * 10 + digit;
    }
    return value;
}

// The reason is written only when the caller passed somewhere to put it.
std::optional<SteamId> Refuse(SteamIdRefusal why, SteamIdRefusal* refusal) {
    if (refusal != nullptr) {
        *refusal = why;
    }
    return std::nullopt;
}

} // namespace

// Y is the account's low bit and Z the rest: account 46913 gives "STEAM_0:1:23456". The instance
// is always printed as 0.
QString SteamId::EngineText() const {
    return QStringLiteral("%1_0:%2:%3")
        .arg(kind == Kind::Steam ? QStringLiteral("STEAM") : QStringLiteral("VALVE"))
        .arg(account % 2)
        .arg(account / 2);
}

std::optional<SteamId> ReadSteamId(QStringView raw, SteamIdRefusal* refusal) {
    // Upper-casing lets "steam_0:1:2" or "[u:1:5]" match the upper-case patterns and placeholder
    // words.
    const QString text = raw.trimmed().toString().toUpper();
    static const std::array<QLatin1StringView, 8> shared = {QLatin1StringView("STEAM_ID_LAN"),
                                                            QLatin1StringView("STEAM_ID_PENDING"),
                                                            QLatin1StringView("VALVE_ID_LAN"),
                                                            QLatin1StringView("VALVE_ID_PENDING"),
                                                            QLatin1StringView("VALVE_ID_LOOPBACK"),
                                                            QLatin1StringView("HLTV"),
                                                            QLatin1StringView("BOT"),
                                                            QLatin1StringView("UNKNOWN")};
    for (QLatin1StringView word : shared) {
        if (text == word) {
            return Refuse(SteamIdRefusal::NotAnIdentity, refusal);
        }
    }
    // X, up to three digits, is matched but never used. Y above 1 is refused, and Z is limited so
    // that 2·Z + Y fits in 64 bits.
    static const QRegularExpression engine(QStringLiteral(R"(^(STEAM|VALVE)_(\d{1,3}):(\d{1,20}):(\d{1,20})$)"));
    if (const QRegularExpressionMatch match = engine.match(text); match.hasMatch()) {
        const std::optional<quint64> middle = Number(match.capturedView(3));
        const std::optional<quint64> last = Number(match.capturedView(4));
        if (!middle || *middle > 1) {
            return Refuse(SteamIdRefusal::OddMiddle, refusal);
        }
        // Z ≤ (max − Y)/2 guarantees that 2·Z + Y cannot wrap.
        if (!last || *last > (Most - *middle) / 2) {
            return Refuse(SteamIdRefusal::TooLarge, refusal);
        }
        return SteamId{match.capturedView(1) == u"STEAM" ? SteamId::Kind::Steam : SteamId::Kind::Valve,
                       *last * 2 + *middle};
    }
    // The brackets are optional on either side.
    static const QRegularExpression account3(QStringLiteral(R"(^\[?U:1:(\d{1,20})\]?$)"));
    if (const QRegularExpressionMatch match = account3.match(text); match.hasMatch()) {
        const std::optional<quint64> account = Number(match.capturedView(1));
        if (!account) {
            return Refuse(SteamIdRefusal::TooLarge, refusal);
        }
        return SteamId{SteamId::Kind::Steam, *account};
    }
    // The 64-bit form of an individual account: 17 digits from the base on, the account in its low 32 bits.
    static const QRegularExpression wide(QStringLiteral(R"(^7656\d{13}$)"));
    if (wide.match(text).hasMatch()) {
        // The pattern allows exactly 17 digits, so Number cannot fail here. For example,
        // 76561197960265729 gives account 1; a value below the base, or more than 32 bits above
        // it, falls through to NoId.
        const quint64 value = *Number(text);
        if (value >= IndividualBase && value - IndividualBase <= 0xFFFFFFFFull) {
            return SteamId{SteamId::Kind::Steam, value - IndividualBase};
        }
    }
    return Refuse(SteamIdRefusal::NoId, refusal);
}

QString SteamIdRefusalText(SteamIdRefusal refusal) {
    switch (refusal) {
    case SteamIdRefusal::NotAnIdentity:
        return QStringLiteral("many players share it, so it names no account");
    case SteamIdRefusal::OddMiddle:
        return QStringLiteral("its middle number is neither 0 nor 1: the server made it up, from an address or for a "
                              "client it could not check");
    case SteamIdRefusal::TooLarge:
        return QStringLiteral("its account number is beyond 64 bits");
    case SteamIdRefusal::NoId:
        return QStringLiteral("it is no SteamID (STEAM_0:Y:Z, VALVE_0:Y:Z, [U:1:N] or 7656119…)");
    }
    // Reached only for a value outside the enumerators.
    return {};
}
