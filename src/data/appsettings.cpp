/*
 * Reads and writes the program's own settings in settings.ini through m_file: the record counter,
 * the skin, the list's engine choice, the also-on-server flag, the numbered game servers and the
 * shared store's connection. Every setter takes a FolderLock on the data folder before it writes;
 * RaiseCounter takes none of its own and refreshes the file first instead. Each read supplies a
 * default for a missing key.
 */
#include "banstore.h"

#include <algorithm>

// settings.ini: the counter, the window's choices, the game servers and the team's shared store.

namespace {

const QByteArray MainData("MainData");
const QByteArray CounterKey("Counter");
const QByteArray SkinKey("Skin");
const QByteArray ListIpEngineKey("ListIpEngine");
const QByteArray AlsoOnServerKey("AlsoOnServer");
const QByteArray ServersSection("Servers");
const QByteArray SharedStoreSection("SharedStore");
constexpr int MaxServers = 100;

QByteArray ServerKey(const char* field, int number) {
    return QByteArray(field) + QByteArray::number(number);
}

} // namespace

int AppSettings::Counter() const {
    return m_file.ReadInteger(MainData, CounterKey, 0);
}

// Never lowers the counter: asking for 38 over a stored 40 keeps 40, so a number once handed out
// is not handed out again. The refresh makes that maximum come from the file as it is now.
void AppSettings::RaiseCounter(int counter) {
    m_file.RefreshIfChanged();
    m_file.WriteInteger(MainData, CounterKey, std::max(counter, Counter()));
}

QString AppSettings::Skin() const {
    return m_file.ReadString(MainData, SkinKey, QStringLiteral("0"));
}

void AppSettings::SetSkin(const QString& name) {
    const FolderLock lock(m_dataDir, m_file.path(), m_wait);
    m_file.WriteString(MainData, SkinKey, name);
}

QString AppSettings::ListIpEngine() const {
    return m_file.ReadString(MainData, ListIpEngineKey, QString());
}

void AppSettings::SetListIpEngine(const QString& name) {
    const FolderLock lock(m_dataDir, m_file.path(), m_wait);
    m_file.WriteString(MainData, ListIpEngineKey, name);
}

bool AppSettings::AlsoOnServer() const {
    return m_file.ReadBool(MainData, AlsoOnServerKey, false);
}

void AppSettings::SetAlsoOnServer(bool on) {
    const FolderLock lock(m_dataDir, m_file.path(), m_wait);
    m_file.WriteBool(MainData, AlsoOnServerKey, on);
}

// Servers are numbered from 1 and end at the first number without an Address, even if later
// numbers exist; a missing Name reads empty. At most MaxServers are read.
std::vector<GameServer> AppSettings::Servers() const {
    std::vector<GameServer> servers;
    for (int i = 1; i <= MaxServers; ++i) {
        const std::optional<QString> address = m_file.Value(ServersSection, ServerKey("Address", i));
        if (!address) {
            break;
        }
        servers.push_back({m_file.ReadString(ServersSection, ServerKey("Name", i), QString()), *address});
    }
    return servers;
}

// Writes the first MaxServers servers and erases the leftover numbers still in the file, all in
// one batch: going from three servers to one writes Name1 and Address1 and erases Name2, Address2,
// Name3 and Address3.
void AppSettings::SetServers(const std::vector<GameServer>& servers) {
    const FolderLock lock(m_dataDir, m_file.path(), m_wait);
    m_file.RefreshIfChanged(); // which old entries to erase is read from the file as it is now
    IniFile::Batch batch;
    for (int i = 1; i <= MaxServers; ++i) {
        if (i <= int(servers.size())) {
            batch.WriteString(ServersSection, ServerKey("Name", i), servers[std::size_t(i - 1)].name);
            batch.WriteString(ServersSection, ServerKey("Address", i), servers[std::size_t(i - 1)].address);
        } else if (m_file.HasKey(ServersSection, ServerKey("Address", i)) ||
                   m_file.HasKey(ServersSection, ServerKey("Name", i))) {
            batch.EraseKey(ServersSection, ServerKey("Name", i));
            batch.EraseKey(ServersSection, ServerKey("Address", i));
        }
    }
    if (!batch.isEmpty()) {
        m_file.Apply(batch);
    }
}

SharedStoreSettings AppSettings::SharedStore() const {
    SharedStoreSettings settings;
    settings.host = m_file.ReadString(SharedStoreSection, "Host", QString());
    // Port and SslMode fall back to the struct's own defaults; the other keys read empty.
    settings.port = m_file.ReadInteger(SharedStoreSection, "Port", settings.port);
    settings.database = m_file.ReadString(SharedStoreSection, "Database", QString());
    settings.user = m_file.ReadString(SharedStoreSection, "User", QString());
    settings.sslMode = m_file.ReadString(SharedStoreSection, "SslMode", settings.sslMode);
    settings.rootCert = m_file.ReadString(SharedStoreSection, "RootCert", QString());
    return settings;
}
