#pragma once

#include "banrecord.h"
#include "folderlock.h"
#include "inifile.h"
#include "savefile.h"

#include <QString>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

// A game server the administrator reaches over its remote console: a name and "host" or "host:port".
struct GameServer {
    QString name;
    QString address;
    bool operator==(const GameServer&) const = default;
};

// Where a team's shared store is (settings.ini, section SharedStore). Without a host the folder keeps its bans alone.
struct SharedStoreSettings {
    QString host; // a name, an address, or a folder holding the server's Unix socket
    int port = 5432;
    QString database;
    QString user;
    QString sslMode = QStringLiteral("verify-full"); // a socket folder never leaves the machine and needs none
    QString rootCert;

    bool IsSet() const { return !host.isEmpty(); }
    bool operator==(const SharedStoreSettings&) const = default;
};

// settings.ini, section MainData, and the list of game servers in section Servers. Each change takes the folder lock
// of `dataDir`, reads the file again and changes only its own keys, so no copy's counter or choice is lost.
class AppSettings final {
public:
    AppSettings(IniFile& file, const QString& dataDir, LockWait& wait)
        : m_file(file), m_dataDir(dataDir), m_wait(wait) {}

    int Counter() const;
    // Raises the counter to `counter` as the file holds it now; never lowers it. The caller holds the folder lock.
    void RaiseCounter(int counter);
    QString Skin() const; // "0" when none was chosen
    void SetSkin(const QString& name);
    QString ListIpEngine() const; // the game server engine the server ban files are written for; "" when never chosen
    void SetListIpEngine(const QString& name);
    bool AlsoOnServer() const; // a ban from the players window is also sent to the server
    void SetAlsoOnServer(bool on);
    std::vector<GameServer> Servers() const;
    void SetServers(const std::vector<GameServer>& servers);
    SharedStoreSettings SharedStore() const;

private:
    IniFile& m_file;
    const QString& m_dataDir;
    LockWait& m_wait;
};

class BanStore;

// The stored bytes of every field of some records (BanStore::ReadBlock), valid until the store reads or writes its
// files again. A record is named by its place `i` in the block.
class RecordBlock final {
public:
    int size() const { return int(m_numbers.size()); }
    int number(int i) const { return m_numbers[std::size_t(i)]; }
    std::optional<QByteArrayView> Raw(BanField field, int i) const {
        return m_fields[std::size_t(field)][std::size_t(i)];
    }
    // As the store's IsLive, ReadNumber and LoadStart, LoadEnd and LoadReasons read them.
    bool IsLive(int i) const;
    int Number(BanField field, int i) const;
    BanTime Start(int i) const;
    BanTime End(int i) const;
    ReasonSet Reasons(int i) const;
    // As BanStore::LoadSteamId and LoadMatch read them; need the start, id, stamp and match fields in the block.
    std::optional<SteamId> OwnedSteamId(int i) const;
    IdMatch Match(int i) const;
    // ReadText's text as UTF-8, added to `out`.
    void AppendText(BanField field, int i, std::string& out) const;
    // ReadBytes' bytes.
    QByteArray Bytes(BanField field, int i) const;

private:
    friend class BanStore;
    const BanStore* m_store = nullptr;
    std::vector<int> m_numbers;
    std::array<std::vector<std::optional<QByteArrayView>>, BanFieldCount> m_fields;
};

// What a caller does with a store after it writes: reads on, or is done with it (a command-line run about to end).
enum class AfterWrite { ReadOn, Done };

// Records that share every field but the nickname, the address, the reasons and whether it is a subnet ban, as an
// import makes many: each of those a column, the rest held once in `shared`.
struct AlikeRecords {
    BanRecord shared; // minutes, type, start, end and comment
    std::vector<QString> nicknames;
    std::vector<QString> ips;
    std::vector<ReasonSet> reasons;
    std::vector<char> subnets;     // non-zero for a subnet ban
    std::vector<QString> steamIds; // empty, or one per record: its engine text, "" for none; the match is shared
};

// A change of one record among several written at once (BanStore::EditRecords).
struct RecordEdit {
    int number = 0;
    bool erase = false; // the fifteen values EraseRecord removes, before the values below are written
    std::vector<std::pair<BanField, QString>> texts;
    std::vector<std::pair<BanField, int>> numbers;
    std::vector<BanField> erased; // values removed, after the erase above and before the values are written
};

// The ban files of one data folder: banlist.dat (one section per field, one line per record number),
// settings.ini, and banarch.dat, which is bound but never used. Binding creates nothing on disk.
//
// Reads come from the parsed copy; Refresh() looks at the files again and belongs at the start of every
// command. Writes refresh by themselves and are atomic and durable.
class BanStore final {
public:
    static inline const QString BanListName = QStringLiteral("banlist.dat");
    static inline const QString ArchiveName = QStringLiteral("banarch.dat");
    static inline const QString SettingsName = QStringLiteral("settings.ini");
    static inline const QString LockName = QStringLiteral("banlist.lock");
    // What this folder last agreed with a team's shared store; only Nabrix reads it.
    static inline const QString TeamStateName = QStringLiteral("teamstate.dat");

    // The longest text a field holds.
    static constexpr int MaxTextLength = IniFile::MaxValueLength;

    // How long the store is held, which decides how much of the ban list it keeps.
    enum class Use {
        // One command: the whole file is kept, which its one pass reads fastest.
        OneCommand,
        // Open for hours (a window's): only the ban list's values are kept, read a megabyte at a time, so that a read
        // after a change on disk never holds two whole copies; each write reads the whole file again under the lock
        // and streams the new file to disk.
        HeldOpen,
        // Held open as above, made for one write whose files another store takes over (a window's write on a
        // worker): it reads nothing before the write, which reads the whole file under the lock anyway.
        HeldOpenFromTheWrite,
        // One walk over every record (a listing, an export) through ForEachBlock: the ban list is read a piece at a
        // time and never held, so memory stays bounded whatever its size. Other reads need a Refresh() first.
        OneWalk,
    };

    // Every write waits for the folder lock through `wait`.
    explicit BanStore(const QString& dataDir, Use use = Use::OneCommand, LockWait& wait = DefaultLockWait());
    Q_DISABLE_COPY_MOVE(BanStore)

    const QString& dataDir() const { return m_dataDir; }
    const QString& banListPath() const { return m_banList.path(); }
    // Counts the reads of the ban list so far: what a reader derived from it stays good until this changes.
    quint64 Generation() const { return m_banList.Generation(); }
    // The ban list is UTF-16 with its mark; an export of it is written so.
    bool BanListIsUtf16() const { return m_banList.IsUtf16(); }
    // UTF-8 text in the ban list's own encoding, without a mark.
    QByteArray ToBanListEncoding(QByteArrayView utf8) const { return m_banList.ToFileEncoding(utf8); }
    // Throws NabrixError when the ban list cannot hold the text as a field: a character outside its encoding, or
    // longer than MaxTextLength.
    void CheckText(QStringView text) const { m_banList.EncodeValue(text); }
    // The same for the characters alone.
    void CheckCharacters(QStringView text) const { m_banList.Encode(text); }
    // The text as the ban list can hold it: each character outside its encoding becomes one '?', and a text longer
    // than MaxTextLength is cut there; `changed`, when given, is set when anything was replaced or cut.
    QString HoldableText(const QString& text, bool* changed = nullptr) const;
    // For a store whose run ends after its next append (a command-line import): the append lets go of the parsed ban
    // list rather than bringing it up to date, which after a large append costs a good part of the write. A
    // Refresh() reads the file again.
    void EndRunAfterNextWrite() { m_endRunAfterWrite = true; }
    // The parsed files themselves, for the data layer and its tests.
    IniFile& banList() { return m_banList; }
    const IniFile& banList() const { return m_banList; }
    IniFile& settingsFile() { return m_settingsFile; }
    AppSettings& settings() { return m_settings; }
    const QString& archivePath() const { return m_archivePath; }

    void Refresh();
    // True when either file on disk is not the one read; a cheap look, for deciding to read them elsewhere.
    bool ChangedOnDisk() const;
    // Takes over the files as `fresh`, a store of the same folder, has read them; `fresh` is left with the copies
    // this store held, for the caller to let go of.
    void TakeFiles(BanStore& fresh);

    // The files of the folder that no export may replace: the ban list, settings, archive, lock and team state.
    QStringList OwnFiles() const;
    QString TeamStatePath() const;
    // Runs `work` holding the folder lock: the writes it makes through this store take no lock of their own, so
    // several writes (and a file written beside) happen in one turn.
    void WhileLocked(const std::function<void()>& work);
    // Starts writing a file the user chose for an export, with the export's messages ("Cannot create file
    // <path>", "Stream write error"); refused when it is one of OwnFiles().
    SaveFile CreateExport(const QString& path) const;

    QString ReadText(BanField field, int number) const; // "0" when absent
    int ReadNumber(BanField field, int number) const;   // 0 when absent or not a number
    bool ReadFlag(BanField field, int number) const;
    QByteArray ReadBytes(BanField field, int number) const; // as stored in the file; "0" when absent
    // True when the field holds exactly `text` (ASCII), without decoding it.
    bool HoldsAscii(BanField field, int number, QByteArrayView text) const;
    void WriteText(BanField field, int number, const QString& text);
    void WriteNumber(BanField field, int number, int value);
    void WriteFlag(BanField field, int number, bool value);
    void EraseValue(BanField field, int number);

    bool IsLive(int number) const;
    // Looks at the files again: true when the record still holds the nickname it was listed with, so a command
    // chosen on an older list acts on the same ban or on none.
    bool StillStoredAs(int number, const QString& nickname);
    BanRecord LoadRecord(int number) const;
    // Reads the fields of the records `numbers` section by section: a pass over every record of a large file is many
    // times faster so than record by record.
    void ReadBlock(std::span<const int> numbers, RecordBlock& block) const;
    // The same for the given fields only; the others read as absent.
    void ReadBlock(std::span<const int> numbers, RecordBlock& block, std::span<const BanField> fields) const;
    BanTime LoadStart(int number) const;
    BanTime LoadEnd(int number) const;
    ReasonSet LoadReasons(int number) const;
    // The account the record names, by the one rule of OwnSteamId: the only way any part of the program reads a
    // record's id.
    std::optional<SteamId> LoadSteamId(int number) const;
    // What the record's ban enforces: Ip unless it owns an id.
    IdMatch LoadMatch(int number) const;

    // Gives the record the next free number and writes it; returns the number.
    int AppendRecord(const BanRecord& record);
    // Appends several records in one write of each file; returns their numbers.
    std::vector<int> AppendRecords(const std::vector<BanRecord>& records);
    // Takes the folder lock, reads the files again and appends what `choose` picks from that fresh data, all in
    // one hold of the lock: two copies deciding at once what is new cannot both add the same ban.
    std::vector<int> AppendChosen(const std::function<std::vector<BanRecord>(const BanStore&)>& choose);
    // The same for records alike, as an import adds many: they are written as the same records would be. With
    // AfterWrite::Done the parsed copy of the ban file is let go of rather than brought up to date, for a caller that
    // reads nothing more; a Refresh() reads the file again.
    std::vector<int> AppendChosenAlike(const std::function<AlikeRecords(const BanStore&)>& choose,
                                       AfterWrite after = AfterWrite::ReadOn);
    // Removes the fifteen erasable values; reasons, BAN_REASON and the id's lines stay, Counter is unchanged.
    void EraseRecord(int number);
    // Writes the changes of several records in one atomic write.
    void EditRecords(const std::vector<RecordEdit>& edits);
    // Rewrites the given fields of one record in one atomic write, and erases `erased`.
    void WriteFields(int number, const std::vector<std::pair<BanField, QString>>& texts,
                     const std::vector<std::pair<BanField, int>>& numbers, const std::vector<BanField>& erased = {});

    // Hands every number of NumbersOf(BanField::Nickname) to `visit`, a block of records at a time with the given
    // fields, lowest first or highest first. Reads the files itself: in pieces for a store of Use::OneWalk (falling
    // back to a whole read where the file needs one), from a fresh parse otherwise.
    enum class Order { Rising, Falling };
    void ForEachBlock(std::span<const BanField> fields, Order order,
                      const std::function<void(const RecordBlock&)>& visit);

    // The highest number in use: Counter or the highest NICKNAME key, whichever is larger.
    int HighestNumber() const;
    // Every number that may hold a live record (keys of NICKNAME), highest first.
    std::vector<int> NumbersDescending() const;
    // The numbers that hold a line in the field's section, lowest first.
    std::vector<int> NumbersOf(BanField field) const;

private:
    int SectionOf(BanField field) const;
    std::unique_ptr<FolderLock> LockForWrite(); // none while WhileLocked holds it
    // Refresh, with the whole ban list held: appends are made from it, under the folder lock.
    void RefreshForAppend();
    // Appends records read through `records` (a list of whole records, or records alike); emptied as it goes.
    template <typename Records>
    std::vector<int> AppendLocked(Records& records, IniFile::Appendix& lines, AfterWrite after);

    QString m_dataDir;
    QString m_archivePath;
    Use m_use;
    IniFile m_banList;
    IniFile m_settingsFile;
    LockWait& m_lockWait;
    bool m_endRunAfterWrite = false;
    bool m_holdsLock = false;
    AppSettings m_settings{m_settingsFile, m_dataDir, m_lockWait};
    mutable quint64 m_indexedGeneration = ~quint64{0};
    mutable std::array<int, BanFieldCount> m_sections{};
};

// The folder the program keeps its files in when none is given: the executable's own folder when a ban file
// already lies there, otherwise the user's data folder for the application.
QString DefaultDataDir();
QString ChooseDataDir(const QString& programDir, const QString& userDataDir);
