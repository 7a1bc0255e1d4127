#pragma once

#include "teamban.h"

#include <QList>

#include <optional>

struct TeamMergeResult {
    // The remote state with every local change that did not collide; a collided unit holds the local value, except
    // an unban against an edit, which keeps the ban running until an administrator decides.
    TeamBan merged;
    QList<TeamField> conflicts;
};

// Three-way merge of one ban, unit by unit: what only one side changed since the agreed state is taken, what both
// changed alike is taken, what both changed differently is a conflict. Without an agreed state (it was lost, or both
// sides wrote the same uid) every difference is a conflict. The merged ban carries the remote's version: the store's
// counter says what it is based on, and no clock is read.
TeamMergeResult Merge(const std::optional<TeamBan>& agreed, const TeamBan& local, const TeamBan& remote);
