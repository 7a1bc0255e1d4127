#pragma once

#include <QString>

#include <functional>
#include <memory>

class QStatusBar;
class StepTimer;
class TeamSession;

// When the folder's settings name a team's shared store: adds its status pane ("в сети" / "офлайн, N изменений ждут")
// to `bar`, reads the store's password (NABRIX_STORE_PASSWORD, else the key store) and starts syncing; a click on the
// pane opens the conflict list. `refresh` runs after a sync wrote bans into the folder. Returns the session, owned by
// the bar, or nullptr without a store.
TeamSession* AttachTeamStore(QStatusBar* bar, const QString& dataDir, std::function<void()> refresh,
                             std::unique_ptr<StepTimer> timer);
