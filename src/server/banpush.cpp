/*
 * Pushes the store's bans to a server in two remote console runs. Start reads the server's listip
 * and listid answers. Planned turns those answers into commands with PlanPush, announces the count
 * and a time estimate, and starts a second run of those commands followed by listip and listid.
 * Sent checks the last two answers against the plan. MakeClient makes a fresh RconClient for each
 * run, holds it in m_client and schedules its deletion once its answer is handled. Failed handles
 * a failure of either run.
 */
#include "banpush.h"

#include "data/banstore.h"
#include "server/querypacer.h"
#include "server/rcon.h"

namespace {

const QString ListIdCommand = QStringLiteral("listid");

} // namespace

BanPush::BanPush(BanStore& store, const QDateTime& now, ListIpEngine engine, const QHostAddress& host, quint16 port,
                 const QString& password, QObject* parent)
    : QObject(parent), m_store(store), m_now(now), m_engine(engine), m_host(host), m_port(port), m_password(password),
      m_clock(&PacketClock::System()), m_pacer(&QueryPacer::For(host, port)) {}

BanPush::~BanPush() = default;

// Only clients made afterwards use these; the pointers are kept, so both objects must outlive the
// push.
void BanPush::setPacing(PacketClock& clock, QueryPacer& pacer) {
    m_clock = &clock;
    m_pacer = &pacer;
}

void BanPush::setTimeouts(int answerMs, int quietMs, int totalMs) {
    m_answerMs = answerMs;
    m_quietMs = quietMs;
    m_totalMs = totalMs;
}

RconClient* BanPush::MakeClient() {
    auto* client = new RconClient(m_host, m_port, m_password, this);
    client->setTimeouts(m_answerMs, m_quietMs, m_totalMs);
    client->setPacing(*m_clock, *m_pacer);
    // Connected for both runs, so Failed sees failures while reading as well as while sending.
    connect(client, &RconClient::failed, this,
            [this](RconClient::Failure failure, const QString& message) { Failed(int(failure), message); });
    m_client = client;
    return client;
}

void BanPush::Start() {
    RconClient* client = MakeClient();
    connect(client, &RconClient::finished, this, &BanPush::Planned);
    // What the server holds is read before anything is sent: its address filters, then its accounts.
    client->Run({ListIpCommand(m_engine), ListIdCommand});
}

void BanPush::Cancel() {
    if (m_client) {
        m_client->Cancel();
    }
}

void BanPush::Planned(const QStringList& answers) {
    // The local address is read while the reading client still exists; its filter lets PlanPush
    // see a ban that would cover this computer.
    const AddressFilter own = OwnFilter(m_client->localAddress(), m_host);
    m_client->deleteLater();
    // value(1) gives an empty answer when no second answer came.
    m_report.plan = PlanPush(m_store, m_now, m_engine, ParseListIpAnswer(answers.constFirst()), own,
                             ParseListIdAnswer(answers.value(1)));
    QStringList commands = m_report.plan.commands;
    commands.append(ListIpCommand(m_engine));
    commands.append(ListIdCommand);
    // A challenge goes first, then every command.
    const int bans = m_report.plan.sentBans();
    emit planned(bans, m_pacer->EstimateMs(int(commands.size()) + 1, m_clock->NowMs()));
    // Set before the second run, so Failed can tell a refusal while sending from one while
    // reading.
    m_sending = true;
    RconClient* client = MakeClient();
    connect(client, &RconClient::progress, this,
            [this, bans](int done, int) { emit progress(std::min(done, bans), bans); });
    connect(client, &RconClient::finished, this, &BanPush::Sent);
    client->Run(commands);
}

void BanPush::Sent(const QStringList& answers) {
    m_client->deleteLater();
    // The last two answers are the trailing listip and listid.
    m_report.missing = MissingAfterPush(m_report.plan, answers.value(answers.size() - 2), answers.constLast());
    emit finished(m_report);
}

void BanPush::Failed(int failure, const QString& message) {
    // deleteLater leaves m_client valid for the rest of this call, so answered() below can still
    // be read.
    if (m_client) {
        m_client->deleteLater();
    }
    if (RconClient::Failure(failure) != RconClient::Failure::Banned) {
        emit failed(failure, message);
        return;
    }
    // The server answers a banned sender's every packet with the same line, from the packet after the addip that
    // banned it on.
    const int index = (m_sending && m_client ? m_client->answered() : 0) - 1;
    // An index past the sent commands falls through to the general message, which names no ban.
    if (index >= 0 && index < m_report.plan.sent()) {
        m_culprit = Culprit{m_report.plan.commands[index], m_report.plan.addresses[index],
                            m_report.plan.numbers[std::size_t(index)]};
        emit failed(failure, QStringLiteral("%1\nIt began after \"%2\" (ban %3): the server sees this computer at an "
                                            "address that ban covers. Nothing more was sent. Lift it from the server's "
                                            "own console with: removeip %4")
                                 .arg(message, m_culprit->command)
                                 .arg(m_culprit->number)
                                 .arg(m_culprit->address));
        return;
    }
    emit failed(failure,
                QStringLiteral("%1\nNothing was sent. Lift the ban from the server's own console with removeip "
                               "and the address it covers; listip there lists the server's bans.")
                    .arg(message));
}

// The sent and held counts first, then one line for each left-out ban, quoted and cut to size,
// then one for each address the server lacked afterwards.
QString PushReport::Text() const {
    QString text = QStringLiteral("%1 bans sent, %2 held by the server already").arg(plan.sentBans()).arg(plan.held);
    for (const LeftOutBan& ban : plan.leftOut) {
        text += QStringLiteral("\nleft out: ban %1 (%2, %3): %4")
                    .arg(ban.number)
                    .arg(QuoteForMessage(ban.nickname), QuoteForMessage(ban.ip), ban.reason);
    }
    for (const QString& address : missing) {
        text += QStringLiteral("\nthe server lacks %1").arg(address);
    }
    return text;
}
