#include "data/banstore.h"
#include "data/bantime.h"
#include "data/filtertable.h"
#include "data/nabrixerror.h"
#include "listip.h"
#include "server/enginerules.h"
#include "server/serverfile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <array>
#include <fcntl.h>
#include <future>
#include <set>
#include <span>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Puts the keys in the table, each one's place fetched a few keys ahead: memory is then read for several at once.
void InsertAll(FilterTable& table, const std::vector<quint64>& keys) {
    constexpr std::size_t Ahead = 8;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (i + Ahead < keys.size()) {
            table.Prefetch(keys[i + Ahead]);
        }
        table.Insert(keys[i], 0);
    }
}

using AccountKey = std::pair<int, quint64>;

AccountKey KeyOf(const SteamId& id) {
    return {int(id.kind), id.account};
}

// What the store's running permanent bans hold on a server: the keys of their filters, and the accounts they ban.
struct RunningPermanents {
    std::vector<quint64> filters;
    std::set<AccountKey> accounts;
};

RunningPermanents RunningPermanentBans(const BanStore& store, const QDateTime& now) {
    RunningPermanents running;
    std::vector<quint64>& filters = running.filters;
    const std::vector<int> numbers = store.NumbersOf(BanField::Nickname);
    const QByteArray permanent = PermanentLabel.toLatin1();
    const QByteArray subnet = SubnetMarker.toLatin1();
    // Read a block of records at a time, from the stored bytes: both labels are plain ASCII, which only the same
    // bytes decode to. The address and the end are read only of the live permanent bans, often a few of them all.
    constexpr std::size_t BlockSize = 4096;
    constexpr std::array<BanField, 2> Kinds = {BanField::Nickname, BanField::BanType};
    constexpr std::array<BanField, 7> Ends = {BanField::Ip,        BanField::BanEndHour,  BanField::BanEndMin,
                                              BanField::BanEndDay, BanField::BanEndMonth, BanField::BanEndYear,
                                              BanField::BanSteamId};
    // Read only of the few with an id line: whether it is theirs, and what it enforces.
    constexpr std::array<BanField, 8> Ids = {BanField::BanSteamId, BanField::BanSteamIdAt, BanField::BanMatch,
                                             BanField::BanHour,    BanField::BanMinute,    BanField::BanDay,
                                             BanField::BanMonth,   BanField::BanYear};
    std::vector<int> withId;
    const QDate today = now.date();
    const int hour = now.time().hour();
    const int minute = now.time().minute();
    filters.reserve(numbers.size());
    RecordBlock block;
    std::vector<int> permanents;
    std::vector<char> subnets;
    ShortText units;
    for (std::size_t first = 0; first < numbers.size(); first += BlockSize) {
        store.ReadBlock(std::span(numbers).subspan(first, std::min(BlockSize, numbers.size() - first)), block, Kinds);
        permanents.clear();
        subnets.clear();
        for (int i = 0; i < block.size(); ++i) {
            if (block.IsLive(i) && block.Raw(BanField::BanType, i) == QByteArrayView(permanent)) {
                permanents.push_back(block.number(i));
                subnets.push_back(block.Raw(BanField::Nickname, i) == QByteArrayView(subnet) ? 1 : 0);
            }
        }
        store.ReadBlock(permanents, block, Ends);
        for (int i = 0; i < block.size(); ++i) {
            if (DecideStatus(block.End(i), today, hour, minute) == BanStatus::RunOut) {
                continue;
            }
            const bool isSubnet = subnets[std::size_t(i)] != 0;
            // A short ASCII address, as nearly every one is, is read from its bytes. Any other is read as text.
            const QByteArrayView ip = block.Raw(BanField::Ip, i).value_or(QByteArrayView());
            const std::optional<QStringView> plain = ip.isEmpty() ? std::nullopt : ShortAscii(ip, units);
            const std::optional<AddressFilter> filter =
                plain ? FilterOfRecord(*plain, isSubnet)
                      : FilterOfRecord(store.ReadText(BanField::Ip, block.number(i)), isSubnet);
            if (filter) {
                filters.push_back(FilterKey(*filter));
            }
            if (block.Raw(BanField::BanSteamId, i)) {
                withId.push_back(block.number(i));
            }
        }
    }
    store.ReadBlock(withId, block, Ids);
    for (int i = 0; i < block.size(); ++i) {
        const std::optional<SteamId> id = block.OwnedSteamId(i);
        if (id && block.Match(i) != IdMatch::Ip) {
            running.accounts.insert(KeyOf(*id));
        }
    }
    return running;
}

// The bans of a parsed server file made ready to be records, as far as the store has no say: done on the reading
// thread, while the folder is read.
ServerFileReading::Ready MadeReady(ServerFile file) {
    ServerFileReading::Ready ready;
    ready.addresses.resize(file.bans.size());
    for (ServerIdBan& ban : file.idBans) {
        if (ban.nickname.isEmpty() || ban.nickname == QLatin1String("0")) {
            ban.nickname = ban.id.EngineText(); // a ban of an account alone is named by it
        }
    }
    for (std::size_t i = 0; i < file.bans.size(); ++i) {
        ServerBan& ban = file.bans[i];
        if (!ban.skipReason.isEmpty() || !ban.Permanent()) {
            continue;
        }
        QString& nickname = ban.nickname;
        if (ban.filter.width < 32) {
            nickname = SubnetMarker;
        } else if (nickname.isEmpty() || nickname == QLatin1String("0") ||
                   (nickname == SubnetMarker && ban.filter.address.octets[3] == 0)) {
            // An empty or "0" nickname would hide the ban from the list; the marker on x.x.x.0 would widen it.
            nickname = QStringLiteral("unknown");
        }
        ready.addresses[i] = ban.filter.address.Text();
    }
    ready.file = std::move(file);
    return ready;
}

// Imports the bans of a server file that `parse` reads. The file is read while the store's running bans are gathered
// under the folder lock: the two need nothing of each other, and a deferred `parse` reads it there.
ImportSummary ImportParsed(BanStore& store, std::future<ServerFileReading::Ready> parse, const QString& fileName,
                           const QDateTime& now) {
    ImportSummary summary;
    const BanTime start{now.time().hour(), now.time().minute(), now.date().day(), now.date().month(),
                        now.date().year()};
    const DurationInfo& permanent = Duration(DurationChoice::Permanent);
    const BanTime end = DeriveEnd(start, permanent.minutes);
    const auto choose = [&](const BanStore& fresh) {
        RunningPermanents held = RunningPermanentBans(fresh, now);
        const std::vector<quint64>& running = held.filters;
        ServerFileReading::Ready ready = [&] {
            try {
                return parse.get();
            } catch (const NabrixError& error) {
                throw NabrixError(QStringLiteral("Cannot import %1: %2").arg(fileName, error.message()));
            }
        }();
        ServerFile& file = ready.file;
        const int lastListed = file.skipped.empty() ? 0 : file.skipped.back().line;
        summary.skipped = std::move(file.skipped);
        summary.unlisted = file.unlisted;
        const QString comment = store.HoldableText(QStringLiteral("imported from %1").arg(fileName));
        // A permanent ban whose nickname the ban file can hold may be new; any other is skipped with the reason.
        const auto mayBeNew = [&](const auto& ban) {
            if (!ban.Permanent()) {
                summary.skipped.push_back({ban.line, QStringLiteral("a temporary ban of %1 minutes").arg(ban.minutes)});
                return false;
            }
            const QString& nickname = ban.nickname;
            if (nickname.size() > BanStore::MaxTextLength) {
                summary.skipped.push_back(
                    {ban.line,
                     QStringLiteral("the nickname is longer than %1 characters").arg(BanStore::MaxTextLength)});
                return false;
            }
            const bool ascii =
                std::all_of(nickname.cbegin(), nickname.cend(), [](QChar c) { return c.unicode() < 0x80; });
            try {
                if (!ascii) {
                    fresh.CheckCharacters(nickname); // plain ASCII any ban file holds
                }
            } catch (const NabrixError& error) {
                summary.skipped.push_back({ban.line, error.message()});
                return false;
            }
            return true;
        };
        // The bans that may be new, by their place in the file's list: each is made a record only once chosen.
        std::vector<std::uint32_t> candidates;
        candidates.reserve(file.bans.size());
        for (std::size_t i = 0; i < file.bans.size(); ++i) {
            ServerBan& ban = file.bans[i];
            if (!ban.skipReason.isEmpty()) {
                summary.skipped.push_back({ban.line, ban.skipReason});
                continue;
            }
            if (mayBeNew(ban)) {
                candidates.push_back(std::uint32_t(i));
            }
        }
        std::vector<std::uint32_t> idCandidates;
        for (std::size_t i = 0; i < file.idBans.size(); ++i) {
            if (mayBeNew(file.idBans[i])) {
                idCandidates.push_back(std::uint32_t(i));
            }
        }
        const auto byLine = [](const SkippedLine& a, const SkippedLine& b) { return a.line < b.line; };
        std::sort(summary.skipped.begin(), summary.skipped.end(), byLine);
        // The reading listed its skipped lines only up to some line, and the summary lists no more than it did.
        auto listed = summary.skipped.end();
        if (file.unlisted > 0) {
            listed = std::upper_bound(summary.skipped.begin(), listed, SkippedLine{lastListed, {}}, byLine);
        }
        listed = summary.skipped.begin() + std::min<std::ptrdiff_t>(listed - summary.skipped.begin(), MaxListedSkips);
        summary.unlisted += summary.skipped.end() - listed;
        summary.skipped.erase(listed, summary.skipped.end());

        FilterTable stored;
        stored.Reserve(qsizetype(running.size() + candidates.size()));
        InsertAll(stored, running);
        summary.present = 0;
        // The added bans differ only in nickname, address and reasons.
        AlikeRecords records;
        records.shared.minutes = permanent.minutes;
        records.shared.type = permanent.label;
        records.shared.start = start;
        records.shared.end = end;
        records.shared.comment = comment;
        records.nicknames.reserve(candidates.size());
        records.ips.reserve(candidates.size());
        records.reasons.reserve(candidates.size());
        records.subnets.reserve(candidates.size());
        constexpr std::size_t Ahead = 8;
        for (std::size_t k = 0; k < candidates.size(); ++k) {
            if (k + Ahead < candidates.size()) {
                stored.Prefetch(FilterKey(file.bans[candidates[k + Ahead]].filter));
            }
            ServerBan& ban = file.bans[candidates[k]];
            // One look decides and marks the filter as taken.
            if (!stored.Insert(FilterKey(ban.filter), 0)) {
                ++summary.present;
                continue;
            }
            records.subnets.push_back(ban.nickname == SubnetMarker ? 1 : 0);
            records.nicknames.push_back(std::move(ban.nickname));
            records.ips.push_back(std::move(ready.addresses[candidates[k]]));
            records.reasons.push_back(ban.reasons);
        }
        // Bans of an account follow, by the account alone: their address stays empty.
        records.shared.match = IdMatch::Id;
        for (const std::uint32_t k : idCandidates) {
            ServerIdBan& ban = file.idBans[k];
            if (!held.accounts.insert(KeyOf(ban.id)).second) {
                ++summary.present;
                continue;
            }
            if (records.steamIds.empty()) {
                records.steamIds.resize(records.nicknames.size());
            }
            records.subnets.push_back(0);
            records.nicknames.push_back(std::move(ban.nickname));
            records.ips.push_back(QString());
            records.reasons.push_back(ban.reasons);
            records.steamIds.push_back(ban.id.EngineText());
            ++summary.accounts;
        }
        return records;
    };
    const std::vector<int> added = store.AppendChosenAlike(choose);
    summary.added = int(added.size());
    return summary;
}

} // namespace

QString ImportSummary::Text() const {
    QString text = QStringLiteral("%1 new, %2 already present, %3 skipped")
                       .arg(added)
                       .arg(present)
                       .arg(qint64(skipped.size()) + unlisted);
    if (accounts > 0) {
        text += QStringLiteral("\n%1 of the new ones ban a SteamID").arg(accounts);
    }
    for (const SkippedLine& line : skipped) {
        text += QStringLiteral("\nline %1: %2").arg(line.line).arg(line.reason);
    }
    if (unlisted > 0) {
        text += QStringLiteral("\nand %1 more lines skipped").arg(unlisted);
    }
    return text;
}

ImportSummary ImportServerBans(BanStore& store, const QByteArray& bytes, const QString& fileName, const QDateTime& now,
                               ListIpEngine engine) {
    return ImportParsed(store,
                        std::async(std::launch::deferred, [&] { return MadeReady(ParseServerBanFile(bytes, engine)); }),
                        fileName, now);
}

ImportSummary ImportServerBanFile(BanStore& store, const QString& path, const QDateTime& now, ListIpEngine engine) {
    // Read while the folder is locked and looked at.
    return ImportServerBanFile(store, ServerFileReading(path, engine), now);
}

ServerFileReading::ServerFileReading(const QString& path, ListIpEngine engine)
    : m_name(QFileInfo(path).fileName()), m_file(std::make_unique<QFile>()) {
    const auto cannotOpen = [&path](const QString& why) {
        return NabrixError(QStringLiteral("Cannot open %1: %2").arg(QDir::toNativeSeparators(path), why));
    };
    // Opened without waiting: a FIFO nobody writes to would otherwise hold the program (or the window) for ever. A
    // pipe is still read to its end, and an unwritten FIFO reads as an empty file.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        throw cannotOpen(QString::fromLocal8Bit(std::strerror(errno)));
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !(S_ISREG(st.st_mode) || S_ISFIFO(st.st_mode))) {
        const bool folder = S_ISDIR(st.st_mode);
        ::close(fd);
        throw cannotOpen(folder ? QStringLiteral("it is a folder") : QStringLiteral("it is not a file"));
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    if (!m_file->open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        throw cannotOpen(m_file->errorString());
    }
    m_ready = std::async(std::launch::async,
                         [file = m_file.get(), engine] { return MadeReady(ParseServerBanFile(*file, engine)); });
    if (S_ISFIFO(st.st_mode)) {
        m_ready.wait(); // a pipe may take its time: it is read to its end before the ban folder is locked
    }
}

ImportSummary ImportServerBanFile(BanStore& store, ServerFileReading reading, const QDateTime& now) {
    return ImportParsed(store, std::move(reading.m_ready), reading.m_name, now);
}
