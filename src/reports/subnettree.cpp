/*
 * Groups ban records into A.B.x.x subnets by the first two numbers of their address, and builds
 * the label each group shows.
 */
#include "subnettree.h"

#include "data/banstore.h"

#include <QHash>

QString SubnetGroup::Label() const {
    // Two records show the bare key; five show "key  (!!!) 5 records".
    if (records.size() < 3) {
        return key;
    }
    return key + QLatin1String("  (!!!) ") + QString::number(records.size()) + QLatin1String(" records");
}

std::vector<SubnetGroup> BuildSubnetGroups(const BanStore& store) {
    std::vector<SubnetGroup> groups;
    QHash<QString, std::size_t> byKey;
    // Only numbers with an address can show; walking the IP keys also copes with any Counter.
    const std::vector<int> numbers = store.NumbersOf(BanField::Ip);
    // The numbers come lowest first, so walking them backwards puts the highest record number
    // first in every group.
    for (auto it = numbers.rbegin(); it != numbers.rend(); ++it) {
        const QString ip = store.ReadText(BanField::Ip, *it);
        if (ip.isEmpty() || ip == QLatin1String("0")) {
            continue;
        }
        const std::optional<LeadingNumbers> first = FirstTwoNumbers(ip);
        if (!first) {
            continue;
        }
        const QString key =
            QString::number(first->first) + QLatin1Char('.') + QString::number(first->second) + QLatin1String(".x.x");
        const QString record = ip + QLatin1String(" (") + store.ReadText(BanField::Nickname, *it) + QLatin1Char(')');
        // byKey maps a key to its index in groups, so groups keep the order they were first met in
        // while lookups stay hashed.
        const auto found = byKey.constFind(key);
        if (found == byKey.constEnd()) {
            byKey.insert(key, groups.size());
            groups.push_back({key, {record}});
        } else {
            groups[*found].records.append(record);
        }
    }
    // Single-ban subnets are dropped only after every number is grouped, because a group's size is
    // known only then.
    std::erase_if(groups, [](const SubnetGroup& group) { return group.records.size() < 2; });
    return groups;
}
