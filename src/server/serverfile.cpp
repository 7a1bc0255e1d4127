#include "serverfile.h"

#include "data/filtertable.h"
#include "data/nabrixerror.h"
#include "server/enginerules.h"
#include "server/listip.h"

#include <QBuffer>
#include <QStringDecoder>

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <map>

namespace {

const std::array<std::pair<QLatin1StringView, Reason>, 8> ReasonWords = {{
    {QLatin1StringView("CHEAT"), Reason::Cheat},
    {QLatin1StringView("AIM"), Reason::Aim},
    {QLatin1StringView("WH"), Reason::Wh},
    {QLatin1StringView("AIM+WH"), Reason::AimWh},
    {QLatin1StringView("SH"), Reason::Sh},
    {QLatin1StringView("RED GLOW"), Reason::RedGlow},
    {QLatin1StringView("SWEARING"), Reason::Swearing},
    {QLatin1StringView("SWEARENG"), Reason::Swearing},
}};

} // namespace

QString DecodeServerText(QByteArrayView bytes) {
    if (std::all_of(bytes.begin(), bytes.end(), [](char c) { return uchar(c) < 0x80; })) {
        return QString::fromLatin1(bytes); // the same text in either encoding
    }
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = utf8.decode(bytes);
    if (!utf8.hasError()) {
        return text;
    }
    QStringDecoder cp1251("windows-1251");
    return cp1251.decode(bytes);
}

// Short plain ASCII bytes as the text they decode to in any encoding, widened into `units`; nullopt for longer or
// other bytes, which take the decoder. Nearly every address and reason text of a ban is such.
std::optional<QStringView> ShortAscii(QByteArrayView bytes, ShortText& units) {
    if (bytes.size() > qsizetype(units.size()) ||
        !std::all_of(bytes.begin(), bytes.end(), [](char c) { return uchar(c) < 0x80; })) {
        return std::nullopt;
    }
    std::copy(bytes.begin(), bytes.end(), units.begin());
    return QStringView(units.data(), bytes.size());
}

namespace {

// The reasons of a reason text, as ParseReasonText.
std::optional<ReasonSet> ReasonsIn(QStringView text) {
    ReasonSet reasons;
    // Word by word between the slashes, empty words skipped; read in place, as it runs for every imported line.
    for (qsizetype start = 0; start < text.size();) {
        qsizetype end = text.indexOf(QLatin1Char('/'), start);
        if (end < 0) {
            end = text.size();
        }
        const QStringView part = text.sliced(start, end - start);
        start = end + 1;
        if (part.isEmpty()) {
            continue;
        }
        const QStringView word = part.trimmed();
        bool known = false;
        for (const auto& [name, reason] : ReasonWords) {
            if (word.size() == name.size() && word.compare(name, Qt::CaseInsensitive) == 0) {
                reasons.Set(reason);
                known = true;
            }
        }
        if (!known) {
            return std::nullopt;
        }
    }
    return reasons;
}

// "nickname | reasons" as the export writes it, the nickname %XX-escaped; a comment without that tail is all nickname.
void ReadComment(QByteArrayView raw, QString& nickname, ReasonSet& reasonsRead) {
    while (!raw.isEmpty() && uchar(raw.back()) <= ' ') {
        raw.chop(1);
    }
    if (raw.startsWith(' ')) {
        raw = raw.sliced(1);
    }
    const auto decode = [](QByteArrayView bytes) {
        return bytes.contains('%') ? DecodeServerText(QByteArray::fromPercentEncoding(bytes.toByteArray()))
                                   : DecodeServerText(bytes);
    };
    const qsizetype bar = raw.lastIndexOf('|');
    if (bar > 0 && raw[bar - 1] == ' ') {
        // A short ASCII tail, which nearly every line has, is read in place: the text it decodes to has the same
        // characters.
        const QByteArrayView tail = raw.sliced(bar + 1);
        ShortText units;
        const std::optional<QStringView> plain = tail.contains('%') ? std::nullopt : ShortAscii(tail, units);
        if (const std::optional<ReasonSet> reasons =
                plain ? ReasonsIn(plain->trimmed()) : ParseReasonText(decode(tail).trimmed())) {
            nickname = decode(raw.first(bar - 1));
            reasonsRead = *reasons;
            return;
        }
    }
    nickname = decode(raw);
}

// The lines of a device, read a large piece at a time: each line with its line feed, or only its first LineRoom bytes
// when it is longer (the rest is read away unheld; `complete` says whether the line was whole).
class LineSource final {
public:
    // A line this long is run as the engine runs it, each of its commands cut at the engine's limit; a longer one
    // is too long to be any ban file's and is read away unheld.
    static constexpr qsizetype LineRoom = 64 * 1024;

    explicit LineSource(QIODevice& device) : m_device(device), m_buffer(Piece + LineRoom, Qt::Uninitialized) {}

    // The bytes handed out as lines or read away so far.
    qint64 Consumed() const { return m_read - (m_end - m_at); }
    // Past this many bytes read, the rest of a cut line is not read away: the source ends.
    void GiveUpAfter(qint64 bytes) { m_giveUpAt = bytes; }

    bool Next(QByteArrayView& line, bool& complete) {
        if (m_skipping) {
            SkipRest();
        }
        while (true) {
            const char* const d = m_buffer.constData();
            const qsizetype held = m_end - m_at;
            const qsizetype look = std::min(held, LineRoom);
            if (const void* feed = std::memchr(d + m_at, '\n', std::size_t(look))) {
                const qsizetype length = static_cast<const char*>(feed) - (d + m_at) + 1;
                line = QByteArrayView(d + m_at, length);
                m_at += length;
                complete = true;
                return true;
            }
            if (held > LineRoom || (m_ended && held > 0)) {
                // No line feed within the room: the line is cut there, or it is the file's last.
                line = QByteArrayView(d + m_at, look);
                m_at += look;
                complete = held <= LineRoom;
                m_skipping = !complete;
                return true;
            }
            if (m_ended) {
                return false;
            }
            Fill();
        }
    }

private:
    static constexpr qsizetype Piece = 1 << 16;

    // Moves what is left to the front and reads another piece behind it.
    void Fill() {
        const qsizetype held = m_end - m_at;
        char* const d = m_buffer.data();
        std::memmove(d, d + m_at, std::size_t(held));
        m_at = 0;
        m_end = held;
        const qint64 read = m_device.read(d + m_end, m_buffer.size() - m_end);
        if (read <= 0) {
            m_ended = true;
            return;
        }
        m_end += read;
        m_read += read;
    }
    // Reads away the rest of a cut line, up to and with its line feed.
    void SkipRest() {
        m_skipping = false;
        while (true) {
            const char* const d = m_buffer.constData();
            if (const void* feed = std::memchr(d + m_at, '\n', std::size_t(m_end - m_at))) {
                m_at = static_cast<const char*>(feed) - d + 1;
                return;
            }
            m_at = m_end;
            if (m_read > m_giveUpAt) {
                m_ended = true; // an endless line of junk
            }
            if (m_ended) {
                return;
            }
            Fill();
        }
    }

    QIODevice& m_device;
    QByteArray m_buffer;
    qint64 m_read = 0;
    qint64 m_giveUpAt = std::numeric_limits<qint64>::max();
    qsizetype m_at = 0;
    qsizetype m_end = 0;
    bool m_ended = false;
    bool m_skipping = false;
};

class FileReader final {
public:
    explicit FileReader(ListIpEngine engine) : m_engine(engine) {}

    // A line with its CR, if it has one: the engine counts it in a command's length.
    void Line(QByteArrayView line, int number) {
        SplitCommands(line, m_engine, m_commands);
        const QByteArrayView shown = line.endsWith('\r') ? line.chopped(1) : line;
        for (QByteArrayView command : m_commands) {
            Command(command.endsWith('\r') ? command.chopped(1) : command, shown, number);
        }
    }
    // Lists the line with the reason `reason()` gives, or only counts it once MaxListedSkips are listed.
    template <typename Reason>
    void Skip(int number, const Reason& reason) {
        if (m_file.skipped.size() < std::size_t(MaxListedSkips)) {
            m_file.skipped.push_back({number, reason()});
        } else {
            ++m_file.unlisted;
        }
    }
    // Room for about `bans` bans, so a large file is not read into ever larger tables.
    void Reserve(qsizetype bans) {
        m_index.Reserve(bans);
        m_bans.reserve(std::size_t(bans));
        m_filters.reserve(std::size_t(bans));
        m_live.reserve(std::size_t(bans));
    }
    std::size_t Bans() const { return m_bans.size(); }
    // True once a line held a command of a ban file.
    bool SawCommand() const { return m_sawCommand; }

    ServerFile Finish() {
        ServerFile file;
        file.skipped = std::move(m_file.skipped);
        file.unlisted = m_file.unlisted;
        for (std::size_t i = 0; i < m_idBans.size(); ++i) {
            if (m_idLive[i]) {
                file.idBans.push_back(std::move(m_idBans[i]));
            }
        }
        // The bans still standing close up in place: a second table of them all would take as much memory again.
        std::size_t kept = 0;
        for (std::size_t i = 0; i < m_bans.size(); ++i) {
            if (m_live[i]) {
                if (kept != i) {
                    m_bans[kept] = std::move(m_bans[i]);
                }
                ++kept;
            }
        }
        m_bans.resize(kept);
        file.bans = std::move(m_bans);
        return file;
    }

private:
    void Command(QByteArrayView command, QByteArrayView line, int number) {
        QByteArrayView comment;
        std::vector<QByteArrayView>& tokens = m_tokens;
        Tokenize(command, m_engine, comment, tokens);
        if (tokens.empty()) {
            return;
        }
        const QByteArrayView name = tokens[0];
        // Only a refused line is quoted, and most lines are not.
        const auto quoted = [line] { return QuoteForMessage(DecodeServerText(line)); };
        if (EqualsCaseless(name, "banid")) {
            m_sawCommand = true;
            BanId(tokens, comment, number, quoted);
            return;
        }
        if (EqualsCaseless(name, "removeid")) {
            m_sawCommand = true;
            RemoveId(tokens, number, quoted);
            return;
        }
        if (EqualsCaseless(name, "writeip") || EqualsCaseless(name, "listip") || EqualsCaseless(name, "writeid") ||
            EqualsCaseless(name, "listid")) {
            m_sawCommand = true;
            return; // the server's own bookkeeping
        }
        if (EqualsCaseless(name, "removeip")) {
            m_sawCommand = true;
            Remove(tokens, number, quoted);
            return;
        }
        if (!EqualsCaseless(name, "addip")) {
            Skip(number, [&] { return QStringLiteral("not an addip command: \"%1\"").arg(quoted()); });
            return;
        }
        m_sawCommand = true;
        if (tokens.size() != 3) {
            Skip(number, [&] {
                return QStringLiteral("the server refuses it, addip takes minutes and one address: \"%1\"")
                    .arg(quoted());
            });
            return;
        }
        if (m_engine == ListIpEngine::Rehlds && tokens[1].count('.') > 1) {
            Skip(number, [&] {
                return QStringLiteral("the server refuses minutes that look like an address: \"%1\"").arg(quoted());
            });
            return;
        }
        QString why;
        const std::optional<EngineFilter> filter = ReadFilter(tokens[2], m_engine, why);
        if (!filter) {
            Skip(number, [&] { return QStringLiteral("%1: \"%2\"").arg(why, quoted()); });
            return;
        }
        m_index.Prefetch(filter->Key()); // reached while the comment is read
        ServerBan ban;
        ban.line = number;
        ban.filter = {AddressOf(filter->compare), PrefixWidth(filter->mask)};
        // The server keeps minutes as a float. A new filter under 0.01 minutes is permanent; a filter it holds takes
        // the new time as it is, so a negative or not-a-number time there ends it at once, as does one never a number.
        const qint64 found = m_index.Find(filter->Key());
        float minutes = float(EngineAtof(tokens[1]));
        if (found < 0 && minutes < 0.0099999998f) {
            minutes = 0;
        }
        if (minutes != 0 && !(minutes > 0)) {
            if (found >= 0) {
                Drop(std::size_t(found));
                m_index.Erase(filter->Key());
            }
            return;
        }
        ban.minutes = minutes;
        ReadComment(comment, ban.nickname, ban.reasons);
        ban.skipReason = Unholdable(*filter);
        if (!ban.skipReason.isEmpty()) {
            ban.skipReason += QStringLiteral(": \"%1\"").arg(quoted());
        }
        if (found >= 0) {
            m_bans[std::size_t(found)] = std::move(ban); // the server renews the filter it holds
            return;
        }
        m_index.Insert(filter->Key(), qint64(m_bans.size()));
        m_filters.push_back(*filter);
        m_bans.push_back(std::move(ban));
        m_live.push_back(1);
    }

    template <typename Quoted>
    void Remove(const std::vector<QByteArrayView>& tokens, int number, const Quoted& quoted) {
        QString why;
        const std::optional<EngineFilter> filter =
            tokens.size() >= 2 ? ReadFilter(tokens[1], m_engine, why) : std::optional<EngineFilter>();
        if (!filter || (m_engine == ListIpEngine::Rehlds && tokens.size() > 3)) {
            Skip(number, [&] { return QStringLiteral("the server refuses this removeip: \"%1\"").arg(quoted()); });
            return;
        }
        const bool all = m_engine == ListIpEngine::Rehlds && tokens.size() == 3;
        if (!all) {
            // One filter: the one ban that holds it is found at once, so a file of many removeip lines stays quick.
            if (const qint64 found = m_index.Find(filter->Key()); found >= 0) {
                Drop(std::size_t(found));
                m_index.Erase(filter->Key());
            }
            return;
        }
        for (std::size_t i = 0; i < m_bans.size(); ++i) {
            if (m_live[i] && filter->Includes(m_filters[i])) {
                Drop(i);
                m_index.Erase(m_filters[i].Key());
            }
        }
    }

    // The id a banid or removeid names from token `at` on: the tokenizer splits "STEAM_0:1:5" at each ':', and the
    // engine glues the three pieces back.
    static QString IdAt(const std::vector<QByteArrayView>& tokens, std::size_t at) {
        if (at >= tokens.size()) {
            return QString();
        }
        const QByteArrayView first = tokens[at];
        if (at + 1 >= tokens.size() || tokens[at + 1] != QByteArrayView(":")) {
            return DecodeServerText(first); // a word of its own: "#12", "STEAM_ID_LAN"
        }
        const auto piece = [&](std::size_t i) { return i < tokens.size() ? tokens[i] : QByteArrayView(); };
        return DecodeServerText(first) + QLatin1Char(':') + DecodeServerText(piece(at + 2)) + QLatin1Char(':') +
               DecodeServerText(piece(at + 4));
    }

    static std::pair<int, quint64> AccountKey(const SteamId& id) { return {int(id.kind), id.account}; }

    template <typename Quoted>
    void BanId(const std::vector<QByteArrayView>& tokens, QByteArrayView comment, int number, const Quoted& quoted) {
        const QString text = IdAt(tokens, 2);
        if (text.startsWith(QLatin1Char('#'))) {
            Skip(number, [&] {
                return QStringLiteral("it bans whoever holds a player slot, not an account: \"%1\"").arg(quoted());
            });
            return;
        }
        SteamIdRefusal refusal = SteamIdRefusal::NoId;
        const std::optional<SteamId> id = ReadSteamId(text, &refusal);
        if (!id) {
            Skip(number, [&] { return QStringLiteral("%1: \"%2\"").arg(SteamIdRefusalText(refusal), quoted()); });
            return;
        }
        ServerIdBan ban;
        ban.line = number;
        ban.id = *id;
        // The engine keeps a time under 0.01 minutes as permanent, for a new id and for one it holds alike.
        const float minutes = float(EngineAtof(tokens[1]));
        ban.minutes = minutes < 0.0099999998f ? 0.0 : double(minutes);
        ReadComment(comment, ban.nickname, ban.reasons);
        const std::pair<int, quint64> key = AccountKey(*id);
        if (const auto found = m_idIndex.find(key); found != m_idIndex.end()) {
            m_idBans[found->second] = std::move(ban); // the server renews the id it holds
            return;
        }
        m_idIndex.emplace(key, m_idBans.size());
        m_idBans.push_back(std::move(ban));
        m_idLive.push_back(1);
    }

    template <typename Quoted>
    void RemoveId(const std::vector<QByteArrayView>& tokens, int number, const Quoted& quoted) {
        const QString text = IdAt(tokens, 1);
        std::optional<std::size_t> found;
        if (text.startsWith(QLatin1Char('#'))) {
            // "#N" is the N-th entry of the list as listid shows it.
            bool ok = false;
            const qint64 slot = text.mid(1).toLongLong(&ok);
            qint64 seen = 0;
            for (std::size_t i = 0; ok && i < m_idBans.size() && !found; ++i) {
                if (m_idLive[i] && ++seen == slot) {
                    found = i;
                }
            }
        } else if (const std::optional<SteamId> id = ReadSteamId(text)) {
            if (const auto at = m_idIndex.find(AccountKey(*id)); at != m_idIndex.end()) {
                found = at->second;
            }
        } else {
            Skip(number, [&] { return QStringLiteral("the server refuses this removeid: \"%1\"").arg(quoted()); });
            return;
        }
        if (found) {
            m_idIndex.erase(AccountKey(m_idBans[*found].id));
            m_idBans[*found] = ServerIdBan();
            m_idLive[*found] = 0;
        }
    }

    void Drop(std::size_t i) {
        m_bans[i] = ServerBan();
        m_live[i] = 0;
    }

    // Why no record can hold the filter exactly, or an empty text when one can.
    static QString Unholdable(const EngineFilter& filter) {
        const Ipv4 address = AddressOf(filter.compare);
        const int width = PrefixWidth(filter.mask);
        if (filter.mask == 0) {
            return QStringLiteral("it bans every address");
        }
        if (width < 0) {
            return QStringLiteral("the server reads it as %1, which no ban here can hold")
                .arg(WildcardText(address, 4));
        }
        if (width == 32) {
            return QString();
        }
        if (width % 8 != 0) {
            return QStringLiteral("a /%1 width, which no ban here can hold").arg(width);
        }
        if (address.octets[std::size_t(width / 8 - 1)] == 0) {
            return QStringLiteral("a /%1 width of %2, whose zeros say another width").arg(width).arg(address.Text());
        }
        return QString();
    }

    ListIpEngine m_engine;
    std::vector<QByteArrayView> m_commands; // of the line being read, kept to save allocating them for each line
    std::vector<QByteArrayView> m_tokens;
    ServerFile m_file;
    std::vector<ServerBan> m_bans;
    std::vector<EngineFilter> m_filters;
    std::vector<char> m_live; // the ban has not been removed
    FilterTable m_index;
    std::vector<ServerIdBan> m_idBans;
    std::vector<char> m_idLive;
    std::map<std::pair<int, quint64>, std::size_t> m_idIndex;
    bool m_sawCommand = false;
};

} // namespace

std::optional<ReasonSet> ParseReasonText(const QString& text) {
    return ReasonsIn(text);
}

ServerFile ParseServerBanFile(QIODevice& device, ListIpEngine engine) {
    FileReader reader(engine);
    // Once the file shows itself a ban file, its tables get room for as many bans as its size and their density so far
    // promise: a large file is not read into ever larger tables, and junk beside a few bans takes no room.
    constexpr std::size_t ReserveAfter = 4096;
    const qint64 size = device.isSequential() ? 0 : device.size();
    bool reserved = size == 0;
    LineSource source(device);
    source.GiveUpAfter(NoCommandLimit);
    QByteArrayView line;
    bool complete = false;
    int number = 0;
    bool sawCommand = false;
    while (source.Next(line, complete)) {
        if (!sawCommand && (sawCommand = reader.SawCommand())) {
            source.GiveUpAfter(std::numeric_limits<qint64>::max());
        }
        if (!sawCommand && source.Consumed() - line.size() >= NoCommandLimit) {
            break; // the line starts past the bytes that had to show a command
        }
        number += number < std::numeric_limits<int>::max() ? 1 : 0; // an endless pipe keeps its count in range
        if (line.endsWith('\n')) {
            line.chop(1);
        }
        if (number == 1 && line.startsWith("\xEF\xBB\xBF")) {
            line = line.sliced(3);
        }
        if (!complete) {
            reader.Skip(number, [&] {
                return QStringLiteral("longer than %1 KB, which no ban file's line is; not read: \"%2\"")
                    .arg(LineSource::LineRoom / 1024)
                    .arg(QuoteForMessage(DecodeServerText(line.first(std::min<qsizetype>(line.size(), 320)))));
            });
            continue;
        }
        if (const qsizetype nul = line.indexOf('\0'); nul >= 0) {
            reader.Line(line.first(nul), number);
            reader.Skip(number, [] { return QStringLiteral("the server reads nothing after a NUL byte"); });
            break;
        }
        reader.Line(line, number);
        if (!reserved && reader.Bans() >= ReserveAfter) {
            reader.Reserve(qsizetype(std::min<qint64>(size * qint64(ReserveAfter) / source.Consumed(), 1 << 22)));
            reserved = true;
        }
    }
    if (!reader.SawCommand() && source.Consumed() > NoCommandLimit) {
        throw NabrixError(
            QStringLiteral("it is not a server ban file: its first %1 MB hold no addip, removeip or banid "
                           "command")
                .arg(NoCommandLimit >> 20));
    }
    return reader.Finish();
}

ServerFile ParseServerBanFile(const QByteArray& bytes, ListIpEngine engine) {
    QByteArray copy = bytes;
    QBuffer buffer(&copy);
    buffer.open(QIODevice::ReadOnly);
    return ParseServerBanFile(buffer, engine);
}
