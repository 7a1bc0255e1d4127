#include "subnettree.h"

#include "data/banstore.h"

#include <QHash>

#include <limits>

namespace {

bool IsSpace(QChar c) {
    return c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\n') || c == QLatin1Char('\v') ||
           c == QLatin1Char('\f') || c == QLatin1Char('\r');
}

void SkipSpace(QStringView text, qsizetype& i) {
    while (i < text.size() && IsSpace(text[i])) {
        ++i;
    }
}

std::optional<int> ReadInt(QStringView text, qsizetype& i) {
    SkipSpace(text, i);
    bool negative = false;
    if (i < text.size() && (text[i] == QLatin1Char('-') || text[i] == QLatin1Char('+'))) {
        negative = text[i] == QLatin1Char('-');
        ++i;
    }
    const qsizetype digits = i;
    qint64 value = 0;
    while (i < text.size() && text[i] >= QLatin1Char('0') && text[i] <= QLatin1Char('9')) {
        value = value * 10 + (text[i].unicode() - '0');
        if (value > qint64(std::numeric_limits<int>::max()) + 1) {
            return std::nullopt;
        }
        ++i;
    }
    if (i == digits) {
        return std::nullopt;
    }
    value = negative ? -value : value;
    if (value > std::numeric_limits<int>::max() || value < std::numeric_limits<int>::min()) {
        return std::nullopt;
    }
    return int(value);
}

} // namespace

QString SubnetGroup::Label() const {
    if (records.size() < 3) {
        return key;
    }
    return key + QLatin1String("  (!!!) ") + QString::number(records.size()) + QLatin1String(" records");
}

std::optional<std::pair<int, int>> FirstTwoNumbers(QStringView address) {
    qsizetype i = 0;
    const std::optional<int> a = ReadInt(address, i);
    if (!a) {
        return std::nullopt;
    }
    SkipSpace(address, i);
    if (i >= address.size()) {
        return std::nullopt;
    }
    ++i; // the separator: any one character
    const std::optional<int> b = ReadInt(address, i);
    if (!b) {
        return std::nullopt;
    }
    return std::make_pair(*a, *b);
}

std::vector<SubnetGroup> BuildSubnetGroups(const BanStore& store) {
    std::vector<SubnetGroup> groups;
    QHash<QString, std::size_t> byKey;
    // Only numbers with an address can show; walking the IP keys also copes with any Counter.
    const std::vector<int> numbers = store.NumbersOf(BanField::Ip);
    for (auto it = numbers.rbegin(); it != numbers.rend(); ++it) {
        const QString ip = store.ReadText(BanField::Ip, *it);
        if (ip.isEmpty() || ip == QLatin1String("0")) {
            continue;
        }
        const std::optional<std::pair<int, int>> first = FirstTwoNumbers(ip);
        if (!first) {
            continue;
        }
        const QString key =
            QString::number(first->first) + QLatin1Char('.') + QString::number(first->second) + QLatin1String(".x.x");
        const QString record = ip + QLatin1String(" (") + store.ReadText(BanField::Nickname, *it) + QLatin1Char(')');
        const auto found = byKey.constFind(key);
        if (found == byKey.constEnd()) {
            byKey.insert(key, groups.size());
            groups.push_back({key, {record}});
        } else {
            groups[*found].records.append(record);
        }
    }
    std::erase_if(groups, [](const SubnetGroup& group) { return group.records.size() < 2; });
    return groups;
}
