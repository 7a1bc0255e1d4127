#pragma once

#include "data/address.h"

#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>
#include <utility>
#include <vector>

class BanStore;

// A subnet A.B.x.x that holds at least two bans, with one text "address (nickname)" per ban.
struct SubnetGroup {
    QString key;
    QStringList records;

    // The key, with "  (!!!) N records" once three or more bans share it.
    QString Label() const;
};

// Groups every ban with an address by its first two numbers, highest record number first; groups come in the
// order their subnet is first met. A subnet with a single ban is left out.
std::vector<SubnetGroup> BuildSubnetGroups(const BanStore& store);
