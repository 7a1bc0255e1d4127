#pragma once

#include <QString>
#include <QStringView>

#include <optional>

// A player's account as the game server knows it, read from any form it is written in: "STEAM_X:Y:Z" or
// "VALVE_X:Y:Z" (any case; X is an instance or a client module's prefix and names nothing), "[U:1:N]" and the 64-bit
// form 76561197960265728 + N. The account is 2·Z + Y; the engine compares ids of one kind and prints instance 0.
struct SteamId {
    enum class Kind { Steam, Valve };
    Kind kind = Kind::Steam;
    quint64 account = 0;

    // As the engine's banid and listid write it: "STEAM_0:Y:Z".
    QString EngineText() const;
    bool operator==(const SteamId&) const = default;
};

// Why a text is no account to ban.
enum class SteamIdRefusal {
    NotAnIdentity, // STEAM_ID_LAN, STEAM_ID_PENDING, VALVE_ID_LOOPBACK, HLTV, BOT, UNKNOWN...: shared by many players
    OddMiddle,     // a middle number other than 0 or 1 (an id made from an address, STEAM_666:88:666)
    TooLarge,      // an account beyond 64 bits
    NoId,          // no form of an id at all
};

// The account `text` names, or nullopt with the reason. Blanks around are read away.
std::optional<SteamId> ReadSteamId(QStringView text, SteamIdRefusal* refusal = nullptr);
// The reason as a sentence for a message that quotes the text.
QString SteamIdRefusalText(SteamIdRefusal refusal);
