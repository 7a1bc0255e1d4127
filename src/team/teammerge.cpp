#include "teammerge.h"

namespace {

// Whether a side changed anything but the unban flag since the agreed state.
bool EditedSince(const TeamBan& agreed, const TeamBan& side) {
    for (int i = 0; i < TeamFieldCount; ++i) {
        const auto field = static_cast<TeamField>(i);
        if (field != TeamField::Deleted && !SameField(agreed, side, field)) {
            return true;
        }
    }
    return false;
}

} // namespace

TeamMergeResult Merge(const std::optional<TeamBan>& agreed, const TeamBan& local, const TeamBan& remote) {
    TeamMergeResult result{remote, {}};
    for (int i = 0; i < TeamFieldCount; ++i) {
        const auto field = static_cast<TeamField>(i);
        if (field == TeamField::Deleted || SameField(local, remote, field)) {
            continue;
        }
        if (agreed && SameField(*agreed, local, field)) {
            continue; // only the remote changed it: the remote value stands
        }
        CopyField(result.merged, local, field);
        if (agreed && SameField(*agreed, remote, field)) {
            continue; // only the local side changed it
        }
        result.conflicts.append(field);
    }

    if (local.deleted == remote.deleted) {
        return result;
    }
    const bool deletedHere = !agreed || local.deleted != agreed->deleted;
    const bool deletedThere = !agreed || remote.deleted != agreed->deleted;
    const bool unban = deletedHere ? local.deleted : remote.deleted;
    // An unban on one side meets an edit on the other: both cannot hold, and the ban keeps running meanwhile.
    const bool editedOtherSide = !agreed || (deletedHere ? EditedSince(*agreed, remote) : EditedSince(*agreed, local));
    if ((deletedHere && deletedThere) || (unban && editedOtherSide)) {
        result.merged.deleted = false;
        result.conflicts.append(TeamField::Deleted);
    } else {
        result.merged.deleted = deletedHere ? local.deleted : remote.deleted;
    }
    return result;
}
