#pragma once

#include "data/banstore.h"
#include "mainwindow/banlist.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QThread>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

// The ban folder a window shows, without a widget. It owns the window's store, which keeps only the ban list's values,
// and when the files change on disk it reads them again on a worker thread, so that a large file never stops the
// window. A finished read is taken only while it is still what the disk holds and the store has not read the files
// meanwhile: the store takes the fresh files and the window is handed their entries, for its list to adopt.
class BanFolder final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(BanFolder)

public:
    using Entries = std::vector<BanListModel::Entry>;

    // `onRead` runs on this object's thread after each read: with the entries of the files the store took, or
    // nullopt when the read was not taken.
    BanFolder(const QString& dataDir, LockWait& wait, std::function<void(std::optional<Entries>)> onRead,
              QObject* parent = nullptr);
    // Waits for a read under way, which reads the folder's files.
    ~BanFolder() override;

    BanStore& store() { return *m_store; }
    const BanStore& store() const { return *m_store; }

    // Starts reading the files on a worker thread, unless a read or a write is under way (a write brings the files
    // as it leaves them).
    void ReadAgain();
    // True while a read is under way.
    bool Reading() const { return m_reading; }
    // What an addition made: the number the new record took and the entries of the files as written.
    struct Added {
        int number = 0;
        Entries entries;
    };
    // Adds `record` to the files on a worker thread through a store of its own, and waits for it while this
    // thread's events go on, all but the user's input: a large file never stops the window's drawing and ticking.
    // The store then takes the files as written. Throws NabrixError when the write is refused.
    Added Append(const BanRecord& record);
    // Makes another change (an edit, a delete) the same way, through the worker's store, and returns the entries of
    // the files as written, which the store has taken.
    Entries Change(const std::function<void(BanStore&)>& change);
    // True while an addition or a change is under way.
    bool Writing() const { return m_writing; }

    // Lets go of entries nobody shows any more on another thread: freeing a large copy takes time nobody need wait
    // for.
    static void LetGo(Entries entries);

private:
    struct Read;
    void Finish(std::shared_ptr<Read> read);

    std::unique_ptr<BanStore> m_store;
    std::function<void(std::optional<Entries>)> m_onRead;
    bool m_reading = false;
    QPointer<QThread> m_thread; // of the read under way
    bool m_writing = false;
};
