#pragma once

#include <QDate>

#include <array>
#include <optional>

class BanStore;

// How many live bans started in each hour of the day; nullopt when none did. Hours outside 0 to 23 are not
// counted.
std::optional<std::array<int, 24>> CountBansByHour(const BanStore& store, const QDate& day);
