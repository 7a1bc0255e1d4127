#include "banfolder.h"

#include "data/background.h"

#include <QScopeGuard>

#include <utility>

struct BanFolder::Read {
    std::unique_ptr<BanStore> store;
    Entries entries;
    bool failed = false;
};

BanFolder::BanFolder(const QString& dataDir, LockWait& wait, std::function<void(std::optional<Entries>)> onRead,
                     QObject* parent)
    : QObject(parent), m_store(std::make_unique<BanStore>(dataDir, BanStore::Use::HeldOpen, wait)),
      m_onRead(std::move(onRead)) {}

BanFolder::~BanFolder() {
    if (m_thread) {
        m_thread->wait();
    }
}

BanFolder::Added BanFolder::Append(const BanRecord& record) {
    Added added;
    added.entries = Change([&](BanStore& store) { added.number = store.AppendRecord(record); });
    return added;
}

BanFolder::Entries BanFolder::Change(const std::function<void(BanStore&)>& change) {
    struct Write {
        std::unique_ptr<BanStore> store;
        Entries entries;
        std::exception_ptr failure;
    };
    m_writing = true;
    const auto written = qScopeGuard([this] { m_writing = false; });
    // The store the window reads stays as it is while the worker writes through one of its own, which waits for the
    // folder lock on the worker too. The wait below returns before `change` could go out of scope.
    auto write = std::make_shared<Write>(background::WaitFor([dir = m_store->dataDir(), &change] {
        Write write;
        try {
            write.store = std::make_unique<BanStore>(dir, BanStore::Use::HeldOpenFromTheWrite);
            change(*write.store);
            write.entries = BanListModel::ReadEntries(*write.store);
        } catch (...) {
            write.failure = std::current_exception();
        }
        return write;
    }));
    // The copy the store held before goes away off this thread.
    const auto letGo =
        qScopeGuard([&write] { background::Start([write = std::move(write)]() mutable { write.reset(); }); });
    if (write->failure) {
        std::rethrow_exception(write->failure);
    }
    m_store->TakeFiles(*write->store);
    return std::move(write->entries);
}

void BanFolder::ReadAgain() {
    if (m_reading || m_writing) {
        return;
    }
    m_reading = true;
    m_thread = background::Run(
        this,
        [dir = m_store->dataDir()] {
            auto read = std::make_shared<Read>();
            try {
                read->store = std::make_unique<BanStore>(dir, BanStore::Use::HeldOpen);
                read->entries = BanListModel::ReadEntries(*read->store);
            } catch (...) {
                read->failed = true; // the window's next refresh reads again on its own thread and shows why
            }
            return read;
        },
        [this](std::shared_ptr<Read> read) { Finish(std::move(read)); });
}

void BanFolder::Finish(std::shared_ptr<Read> read) {
    m_reading = false;
    if (m_writing) {
        return; // the write under way brings the files as it leaves them
    }
    // Whatever the window makes of the read, the copy the store held before goes away off this thread.
    const auto letGo =
        qScopeGuard([&read] { background::Start([read = std::move(read)]() mutable { read.reset(); }); });
    std::optional<Entries> taken;
    if (!read->failed && !read->store->ChangedOnDisk() && m_store->ChangedOnDisk()) {
        m_store->TakeFiles(*read->store);
        taken = std::move(read->entries);
    }
    m_onRead(std::move(taken));
}

void BanFolder::LetGo(Entries entries) {
    auto held = std::make_shared<Entries>(std::move(entries));
    background::Start([held]() mutable { held.reset(); });
}
