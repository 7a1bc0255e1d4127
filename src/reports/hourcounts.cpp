/*
 * Counts the live bans whose start day, month and year match `day` into 24 hourly buckets, reading
 * each record's fields from the store one at a time.
 */
#include "hourcounts.h"

#include "data/banstore.h"

std::optional<std::array<int, 24>> CountBansByHour(const BanStore& store, const QDate& day) {
    std::array<int, 24> counts{};
    bool found = false;
    for (int number : store.NumbersOf(BanField::Nickname)) {
        // Numbers below 1 and deleted records are passed over before any date field is compared.
        if (number < 1 || !store.IsLive(number) || store.ReadNumber(BanField::BanDay, number) != day.day() ||
            store.ReadNumber(BanField::BanMonth, number) != day.month() ||
            store.ReadNumber(BanField::BanYear, number) != day.year()) {
            continue;
        }
        const int hour = store.ReadNumber(BanField::BanHour, number);
        if (hour >= 0 && hour < 24) {
            ++counts[std::size_t(hour)];
            found = true;
        }
    }
    // found is set only by a counted ban, so a day whose bans all have hours outside 0 to 23 gives
    // nullopt rather than 24 zeros.
    if (!found) {
        return std::nullopt;
    }
    return counts;
}
