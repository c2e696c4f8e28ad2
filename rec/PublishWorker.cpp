#include "PublishWorker.h"

#include "RecLogging.h"

#include "Eintr.h"
#include "SafeFile.h"

#include <QFile>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <bit>
#include <cerrno>

#include <fcntl.h>
#include <mosquitto.h>
#include <mqtt_protocol.h>
#include <sys/socket.h>
#include <unistd.h>

namespace Recorder {

namespace {

// The broker takes a recorder that fell silent for gone 1.5 times this after its last
// packet (17 to 18 s with mosquitto 2.0.11, bench_publish measures it); so does the client.
constexpr int KeepAliveS = 10;
constexpr int ConnectTimeoutMs = 5000;
constexpr int MarkIntervalMs = 500;
constexpr int OfflineReserveMs = 1000; // of DrainMs, kept for the offline status
constexpr int CountBudget = 100000; // rows counted ahead per turn of the client's loop
constexpr QByteArrayView Online = "online";
constexpr QByteArrayView Offline = "offline";
constexpr const char *SystemCertificates = "/etc/ssl/certs";

int noPassphrase(char *, int, int, void *)
{
    return 0;
}

QString refusalText(int code)
{
    switch (code) {
    case CONNACK_REFUSED_PROTOCOL_VERSION:
        return QStringLiteral("it does not speak MQTT 3.1.1");
    case CONNACK_REFUSED_IDENTIFIER_REJECTED:
        return QStringLiteral("it rejected the client id");
    case CONNACK_REFUSED_SERVER_UNAVAILABLE:
        return QStringLiteral("it is unavailable");
    case CONNACK_REFUSED_BAD_USERNAME_PASSWORD:
        return QStringLiteral("bad user name or password");
    case CONNACK_REFUSED_NOT_AUTHORIZED:
        return QStringLiteral("not authorized");
    default:
        return QStringLiteral("refusal code %1").arg(code);
    }
}

// The mark's text, opened as it is written: never a FIFO, no link of another user's.
std::optional<QByteArray> readMark(const QString &path, FileError *refused)
{
    const int fd = openRegularFile(path, O_RDONLY, 0, FollowLinks::Trusted, *refused);
    if (fd < 0)
        return std::nullopt;
    QByteArray text(4096, Qt::Uninitialized);
    const ssize_t n = retryOnEintr([&] { return ::read(fd, text.data(), size_t(text.size())); });
    if (n < 0)
        *refused = FileError::system(errno);
    ::close(fd);
    if (n < 0)
        return std::nullopt;
    text.resize(n);
    return text;
}

} // namespace

PublishWorker::PublishWorker(const PublishOptions &options, const BrokerCredentials &credentials,
                             PublishShared &shared, QObject *context,
                             std::function<void()> *onMessages)
    : m_options(options), m_credentials(credentials), m_shared(shared), m_context(context),
      m_onMessages(onMessages), m_topics(options.prefix, options.bench),
      m_clientId(clientId(options.prefix, options.bench))
{ }

PublishWorker::~PublishWorker()
{
    dropClient();
    for (const Source &source : m_sources)
        ::close(source.fd);
}

void PublishWorker::begin()
{
    m_housekeeping = new QTimer(this);
    m_housekeeping->setInterval(1000);
    connect(m_housekeeping, &QTimer::timeout, this, [this] {
        if (!m_client)
            return;
        if (m_link == State::Connecting && m_attemptClock.hasExpired(ConnectTimeoutMs)) {
            lost(QStringLiteral("no answer in %1 s").arg(ConnectTimeoutMs / 1000));
            return;
        }
        if (m_link == State::Connected)
            afterLoop(mosquitto_loop_misc(m_client)); // keep-alive
    });
    m_retry = new QTimer(this);
    m_retry->setSingleShot(true);
    connect(m_retry, &QTimer::timeout, this, [this] { attempt(); });
    m_markTimer = new QTimer(this);
    m_markTimer->setSingleShot(true);
    connect(m_markTimer, &QTimer::timeout, this, [this] { saveMark(); });
    m_stopTimer = new QTimer(this);
    m_stopTimer->setSingleShot(true);
    connect(m_stopTimer, &QTimer::timeout, this, [this] { checkStopped(); });
    attempt();
}

void PublishWorker::attempt()
{
    if (m_stopping || m_ended)
        return;
    qCDebug(lcPublish).noquote() << "connecting to" << m_options.url() << "as" << m_clientId;
    dropClient();
    m_lastError.clear();
    m_connack.reset();
    m_acks.clear();
    // A fresh client for every connection: nothing of the last one is sent again behind our
    // back, since what was unacknowledged is published again from the file.
    m_client = mosquitto_new(m_clientId.constData(), false, this);
    if (!m_client) {
        lost(errnoText(errno));
        return;
    }
    mosquitto_int_option(m_client, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    mosquitto_int_option(m_client, MOSQ_OPT_TCP_NODELAY, 1);
    mosquitto_connect_callback_set(m_client, &PublishWorker::connected);
    mosquitto_publish_callback_set(m_client, &PublishWorker::published);
    mosquitto_log_callback_set(m_client, &PublishWorker::logged);
    // The rows, the status twice and a discovery config.
    mosquitto_max_inflight_messages_set(m_client, Publisher::InFlight + 3);
    int rc = mosquitto_will_set(m_client, m_topics.status.constData(), int(Offline.size()),
                                Offline.data(), 1, true);
    if (rc == MOSQ_ERR_SUCCESS && !m_credentials.user.isEmpty())
        rc = mosquitto_username_pw_set(m_client, m_credentials.user.constData(),
                                       m_credentials.password ? m_credentials.password->constData()
                                                              : nullptr);
    if (rc == MOSQ_ERR_SUCCESS && m_options.tls) {
        // The broker's certificate and its host name are checked, against the CA file or
        // the system's store.
        const QByteArray ca = QFile::encodeName(m_options.caFile);
        const QByteArray cert = QFile::encodeName(m_options.certFile);
        const QByteArray key = QFile::encodeName(m_options.keyFile);
        if (m_options.caFile.isEmpty())
            rc = mosquitto_int_option(m_client, MOSQ_OPT_TLS_USE_OS_CERTS, 1);
        // A client certificate goes with a CA file or folder; the system's is that folder.
        // A key with a passphrase is not asked for on the terminal: it fails to load.
        if (rc == MOSQ_ERR_SUCCESS && (!ca.isEmpty() || !cert.isEmpty()))
            rc = mosquitto_tls_set(m_client, ca.isEmpty() ? nullptr : ca.constData(),
                                   ca.isEmpty() ? SystemCertificates : nullptr,
                                   cert.isEmpty() ? nullptr : cert.constData(),
                                   key.isEmpty() ? nullptr : key.constData(), &noPassphrase);
        if (rc == MOSQ_ERR_SUCCESS)
            rc = mosquitto_tls_opts_set(m_client, 1, nullptr, nullptr);
        if (rc == MOSQ_ERR_SUCCESS)
            rc = mosquitto_tls_insecure_set(m_client, false);
    }
    if (rc == MOSQ_ERR_SUCCESS) {
        errno = 0;
        rc = mosquitto_connect_async(m_client, m_options.host.toUtf8().constData(), m_options.port,
                                     KeepAliveS);
    }
    if (rc != MOSQ_ERR_SUCCESS) {
        lost(reasonOf(rc, errno), rc == MOSQ_ERR_TLS);
        return;
    }
    m_link = State::Connecting;
    m_connectWritten = false;
    m_attemptClock.start();
    const int socket = mosquitto_socket(m_client);
    m_readNotifier = new QSocketNotifier(socket, QSocketNotifier::Read, this);
    connect(m_readNotifier, &QSocketNotifier::activated, this, [this] {
        if (!connectFailed())
            afterLoop(mosquitto_loop_read(m_client, Publisher::InFlight));
    });
    // Writable once the connect is through; the CONNECT may be waiting for that.
    m_writeNotifier = new QSocketNotifier(socket, QSocketNotifier::Write, this);
    connect(m_writeNotifier, &QSocketNotifier::activated, this, [this] {
        m_connectWritten = true;
        if (!connectFailed())
            afterLoop(mosquitto_loop_write(m_client, Publisher::InFlight));
    });
    m_housekeeping->start();
    updateShared();
}

// A connect that failed on its way says why on the socket, before libmosquitto closes it.
bool PublishWorker::connectFailed()
{
    if (m_link != State::Connecting || !m_client)
        return false;
    int error = 0;
    socklen_t size = sizeof error;
    const int socket = mosquitto_socket(m_client);
    if (::getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error == 0)
        return false;
    if (error == ECONNRESET && m_options.tls) {
        // The broker's TLS alert may be waiting ahead of the reset (the error is cleared
        // now): the read takes it and tells it.
        char first = 0;
        if (::recv(socket, &first, 1, MSG_PEEK | MSG_DONTWAIT) > 0)
            return false;
        if (retryAfterReset(error))
            return true;
    }
    lost(errnoText(error));
    return true;
}

bool PublishWorker::retryAfterReset(int error)
{
    // TLS 1.3 tells a client certificate refused only after the handshake, as an alert; a
    // broker that closes at once after it may reset the connection before we have read it
    // (the more likely the busier the machine). While the start waits, that is worth more
    // tries soon, so that a refused certificate ends the start as such instead of reading
    // as a broker away.
    if (m_link != State::Connecting || !m_options.tls || error != ECONNRESET
        || m_resetRetries >= ResetRetries || !waitedFor())
        return false;
    const int inMs = std::min(FirstResetRetryMs << m_resetRetries, LastResetRetryMs);
    qCDebug(lcPublish) << "reset during the TLS start; again in" << inMs << "ms";
    ++m_resetRetries;
    dropClient();
    m_link = State::Away;
    m_retry->start(inMs);
    return true;
}

void PublishWorker::connected(mosquitto *, void *self, int code)
{
    static_cast<PublishWorker *>(self)->m_connack = code;
}

void PublishWorker::published(mosquitto *, void *self, int mid)
{
    static_cast<PublishWorker *>(self)->m_acks.append(mid);
}

void PublishWorker::logged(mosquitto *, void *self, int level, const char *text)
{
    if (level & MOSQ_LOG_ERR)
        static_cast<PublishWorker *>(self)->m_lastError = QString::fromUtf8(text);
}

QString PublishWorker::reasonOf(int rc, int error) const
{
    if (rc == MOSQ_ERR_ERRNO) // errno may be gone by the time libmosquitto returns
        return error != 0 ? errnoText(error) : QStringLiteral("the connection failed");
    if (rc == MOSQ_ERR_TLS && !m_lastError.isEmpty()) {
        // "OpenSSL Error[0]: error:0A000086:SSL routines::certificate verify failed"
        const qsizetype colons = m_lastError.lastIndexOf(QStringLiteral("::"));
        return colons < 0 ? m_lastError : m_lastError.sliced(colons + 2);
    }
    if (rc == MOSQ_ERR_EAI)
        return QStringLiteral("no such host");
    return QString::fromUtf8(mosquitto_strerror(rc));
}

// After each call into libmosquitto: what its callbacks noted, then whether the connection
// is still there.
void PublishWorker::afterLoop(int rc)
{
    const int error = errno;
    if (!m_client)
        return;
    if (m_connack) {
        const int code = *std::exchange(m_connack, std::nullopt);
        if (code != 0) {
            refused(code);
            return;
        }
        qCDebug(lcPublish).noquote() << "connected to" << m_options.url();
        m_link = State::Connected;
        // Once the start has gone on without it, a connection is news.
        if (!waitedFor())
            event((m_everConnected ? QStringLiteral("the broker at %1 is back")
                                   : QStringLiteral("reached the broker at %1"))
                      .arg(m_options.url())
                  + (backlog() > 0 ? QStringLiteral("; %1 rows to catch up").arg(backlog())
                                   : QString()));
        m_everConnected = true;
        m_retryMs = Publisher::FirstRetryMs;
        m_refusalTold.clear();
        tellOutcome(Publisher::Outcome::Connected, QString());
        int mid = 0;
        if (!m_offlineSent)
            mosquitto_publish(m_client, &mid, m_topics.status.constData(), int(Online.size()),
                              Online.data(), 1, true);
        m_discoveryUnit.reset(); // said again on every connection, in case the broker forgot
        announce(m_lastUnit);
    }
    for (const int mid : std::exchange(m_acks, {}))
        acknowledged(mid);
    if (rc != MOSQ_ERR_SUCCESS || mosquitto_socket(m_client) < 0) {
        // A failed handshake before any connection is the broker's certificate or name, or
        // ours: TLS 1.3 tells a client certificate refused only after the handshake, as an
        // alert that closes the connection before the broker's answer.
        const bool alert = m_link == State::Connecting && m_lastError.startsWith(u"OpenSSL");
        if (!alert && rc == MOSQ_ERR_ERRNO && retryAfterReset(error))
            return;
        const int code = alert ? MOSQ_ERR_TLS : rc;
        lost(code == MOSQ_ERR_SUCCESS ? QStringLiteral("connection closed") : reasonOf(code, error),
             code == MOSQ_ERR_TLS && !m_everConnected);
        return;
    }
    if (m_link == State::Connected && publishRows())
        countAhead();
    if (!m_client)
        return;
    updateWriteNotifier();
    updateShared();
    checkStopped();
}

void PublishWorker::updateWriteNotifier()
{
    if (m_writeNotifier)
        m_writeNotifier->setEnabled((m_link == State::Connecting && !m_connectWritten)
                                    || mosquitto_want_write(m_client));
}

void PublishWorker::refused(int code)
{
    const QString reason = refusalText(code);
    dropClient();
    m_link = State::Refused;
    m_sent.clear();
    if (!m_sources.empty())
        m_cursor.reset(m_sources.front().fd, m_sources.front().header, m_acknowledged);
    if (!m_everConnected && waitedFor()) {
        // The start ends here: credentials that are refused once are refused again.
        tellOutcome(Publisher::Outcome::Refused,
                    QStringLiteral("the broker at %1 refused the connection: %2")
                        .arg(m_options.url(), reason));
        updateShared();
        return;
    }
    if (m_refusalTold != reason) {
        m_refusalTold = reason;
        message(QStringLiteral("the broker at %1 refused the connection: %2; trying again "
                               "every %3 s")
                    .arg(m_options.url(), reason)
                    .arg(Publisher::LastRetryMs / 1000));
    }
    m_retryMs = Publisher::LastRetryMs;
    retryLater();
}

void PublishWorker::lost(const QString &reason, bool final)
{
    qCDebug(lcPublish).noquote() << "broker lost:" << reason << (final ? "(final)" : "");
    if (m_link == State::Connected && !m_stopping) // "The connection was lost." reads as one
        event(QStringLiteral("lost the broker at %1: %2; recording goes on, the rows wait in "
                             "the file")
                  .arg(m_options.url(), reason.endsWith(u'.') ? reason.chopped(1) : reason));
    dropClient();
    m_sent.clear();
    if (!m_sources.empty()) // again from what was acknowledged
        m_cursor.reset(m_sources.front().fd, m_sources.front().header, m_acknowledged);
    if (waitedFor()) {
        if (final) {
            m_link = State::Refused;
            tellOutcome(Publisher::Outcome::Refused,
                        QStringLiteral("TLS with the broker at %1 failed: %2")
                            .arg(m_options.url(), reason));
            updateShared();
            return;
        }
        tellOutcome(Publisher::Outcome::Away,
                    QStringLiteral("cannot reach the broker at %1: %2; recording anyway, "
                                   "publishing once it is there")
                        .arg(m_options.url(), reason));
    } else if (final) {
        if (m_refusalTold != reason) {
            m_refusalTold = reason;
            message(QStringLiteral("TLS with the broker at %1 failed: %2; trying again every "
                                   "%3 s")
                        .arg(m_options.url(), reason)
                        .arg(Publisher::LastRetryMs / 1000));
        }
        m_retryMs = Publisher::LastRetryMs;
    }
    m_link = State::Away;
    saveMark();
    retryLater();
}

void PublishWorker::retryLater()
{
    if (m_stopping) {
        end();
        return;
    }
    m_retry->start(m_retryMs);
    m_shared.mutex.lock();
    m_shared.retryAt = QDeadlineTimer(m_retryMs);
    m_shared.mutex.unlock();
    m_retryMs = std::min(2 * m_retryMs, Publisher::LastRetryMs);
    countAhead();
    updateShared();
}

void PublishWorker::dropClient()
{
    // The notifiers go before the socket they watch is closed.
    delete std::exchange(m_readNotifier, nullptr);
    delete std::exchange(m_writeNotifier, nullptr);
    if (m_housekeeping)
        m_housekeeping->stop();
    if (m_client)
        mosquitto_destroy(std::exchange(m_client, nullptr));
    m_statusMid = -1;
}

void PublishWorker::attach(const QString &path, bool appended, qint64 startOffset,
                           qint64 receivedBefore)
{
    if (m_faulty)
        return;
    const bool first = !m_attached;
    m_attached = true;
    Source source;
    source.path = path;
    source.markPath = markPath(path);
    FileError refused;
    source.fd = openRegularFile(path, O_RDONLY, 0, FollowLinks::Trusted, refused);
    if (source.fd < 0) {
        readFault(path, refused.text());
        return;
    }
    const auto header = readHeaderRow(source.fd);
    if (!header) {
        ::close(source.fd);
        readFault(path, QStringLiteral("no header row"));
        return;
    }
    source.header = *header;
    const qint64 headerEnd = source.header.size();
    // seq goes on from the file before; a new file written after others of this run, or
    // one the run comes back to, starts where the rows before it ended.
    PublishPosition start{m_runStart + receivedBefore, appended ? startOffset : headerEnd};
    if (!appended) {
        // A mark of an earlier file of this name would not match; gone before it misleads.
        FileLocation mark;
        if (mark.find(source.markPath).ok() && mark.status())
            ::unlinkat(mark.folder(), mark.name().constData(), 0);
    } else if (first) {
        start = {0, headerEnd};
        if (const auto text = readMark(source.markPath, &refused)) {
            if (const auto position = parseMark(*text, source.fd, headerEnd))
                start = *position;
            else
                message(QStringLiteral("%1 does not match %2: publishing it again from its "
                                       "first row")
                            .arg(source.markPath, path));
        } else if (refused.number != ENOENT) {
            message(QStringLiteral("cannot read %1: %2; publishing %3 again from its first row")
                        .arg(source.markPath, refused.text(), path));
        }
    }
    if (first) {
        // The rows between the mark and this run's first are published too; this run's seq
        // goes on after them.
        RowCursor before;
        before.reset(source.fd, source.header, start);
        while (const auto row = before.next()) {
            if (row->end > startOffset)
                break;
            m_runStart = before.position().seq;
        }
        m_runStart = std::max(m_runStart, start.seq);
        if (before.hasError()) {
            readFault(path, before.errorString());
            return;
        }
    }
    source.start = start;
    m_sources.push_back(source);
    if (m_sources.size() == 1) {
        m_acknowledged = start;
        m_markWritten = appended ? start : PublishPosition{0, headerEnd};
        m_cursor.reset(source.fd, source.header, start);
        m_cursorAtEnd = false;
    }
    if (!first && (appended || start.seq > 0))
        writeMarkOf(source, start); // a restart with --append goes on with the right seq
    m_counter.reset(source.fd, source.header, start);
    m_known = std::max(m_known, start.seq);
    {
        std::lock_guard lock(m_shared.mutex);
        m_shared.files = int(m_sources.size());
        m_shared.newestFile = path;
    }
    pump();
}

void PublishWorker::restartFile(qint64 keptEnd, qint64 receivedBefore, int generation)
{
    m_generation = generation;
    if (m_sources.empty() || m_faulty)
        return;
    Source &back = m_sources.back();
    const bool front = m_sources.size() == 1;
    PublishPosition start{m_runStart + receivedBefore,
                          std::max<qint64>(keptEnd, back.header.size())};
    // What is left may still hold where the broker's acknowledgements reached.
    if (front && keptEnd > 0 && m_acknowledged.offset <= keptEnd)
        start = m_acknowledged;
    back.start = start;
    qCDebug(lcPublish).noquote() << back.path << "started again at seq" << start.seq << "offset"
                                 << start.offset;
    if (front) {
        m_lost += std::max<qint64>(0, start.seq - m_acknowledged.seq);
        m_sent.clear(); // their acknowledgements, if they come, are of rows no longer there
        m_acknowledged = start;
        m_markWritten = {-1, -1}; // the mark is out of date, whatever it said
        markLater();
        m_cursor.reset(back.fd, back.header, start);
        m_cursorAtEnd = false;
    }
    m_counter.reset(back.fd, back.header, start);
    m_known = start.seq;
    pump();
}

// Whether the files may be read: not between a restart of the written one and the client's
// hearing of it.
bool PublishWorker::reading() const
{
    return m_shared.generation.load() == m_generation;
}

void PublishWorker::pump()
{
    m_shared.pumpPending = false;
    m_cursor.grew();
    m_counter.grew();
    if (m_link == State::Connected) {
        if (!publishRows())
            return;
        updateWriteNotifier();
    }
    countAhead();
    updateShared();
    checkStopped();
}

// Home Assistant's config of the sensor, before the first reading in a unit it was not told
// of on this connection. Its acknowledgement is not waited for.
void PublishWorker::announce(const std::optional<QString> &unit)
{
    if (!m_options.discovery || !unit || !m_client || m_discoveryUnit == unit)
        return;
    m_discoveryUnit = unit;
    const QByteArray payload = discoveryPayload(m_topics, m_options.bench, *unit);
    int mid = 0;
    const int rc = mosquitto_publish(m_client, &mid, m_topics.discovery.constData(),
                                     int(payload.size()), payload.constData(), 1, true);
    qCDebug(lcPublish).noquote() << "discovery config in" << *unit << "as mid" << mid << rc;
}

// Publishes rows while fewer than InFlight wait for their acknowledgement. False when the
// connection went in the meantime.
bool PublishWorker::publishRows()
{
    if (m_sources.empty() || m_faulty || !m_client || !reading())
        return true;
    while (m_sent.size() < size_t(Publisher::InFlight)) {
        const auto row = m_cursor.next();
        if (!row) {
            m_cursorAtEnd = true;
            if (m_cursor.hasError())
                readFault(m_sources.front().path, m_cursor.errorString());
            else if (nextSource())
                continue;
            break;
        }
        m_cursorAtEnd = false;
        const Recording::Record &record = row->record;
        const PublishPosition after = m_cursor.position();
        QByteArray payload;
        const QByteArray *topic = nullptr;
        if (isReceived(record.kind)) {
            payload = readingPayload(record, after.seq);
            topic = &m_topics.reading;
        } else {
            // A gap, or a command sent: where a function command is, a series ends.
            payload = eventPayload(record, after.seq);
            topic = &m_topics.event;
        }
        if (record.kind == Recording::RecordKind::Reading) {
            m_lastUnit = record.unit;
            announce(record.unit);
        }
        int mid = 0;
        const int rc = mosquitto_publish(m_client, &mid, topic->constData(), int(payload.size()),
                                         payload.constData(), 1, false);
        if (rc != MOSQ_ERR_SUCCESS) {
            lost(reasonOf(rc, errno));
            return false;
        }
        qCDebug(lcPublish).noquote()
            << "sent seq" << after.seq << "as mid" << mid << "to" << *topic;
        m_sent.push_back({mid, after, false, isReceived(record.kind)});
    }
    // A full window leaves the cursor short of the end.
    if (m_sent.size() >= size_t(Publisher::InFlight))
        m_cursorAtEnd = false;
    acknowledged(-1);
    return true;
}

void PublishWorker::acknowledged(int mid)
{
    if (mid >= 0)
        qCDebug(lcPublish) << "acknowledged mid" << mid;
    if (mid >= 0) {
        if (mid == m_statusMid) {
            m_offlineAcknowledged = true;
            return;
        }
        for (Sent &sent : m_sent) {
            if (sent.mid == mid) {
                sent.acknowledged = true;
                break;
            }
        }
    }
    // The mark moves over acknowledged rows only as far as there is no gap before them.
    bool moved = false;
    while (!m_sent.empty() && m_sent.front().acknowledged) {
        m_acknowledged = m_sent.front().after;
        m_published += m_sent.front().received ? 1 : 0;
        m_sent.pop_front();
        moved = true;
    }
    if (moved)
        markLater();
}

void PublishWorker::markLater()
{
    if (!m_markTimer->isActive())
        m_markTimer->start(MarkIntervalMs);
}

void PublishWorker::saveMark()
{
    if (m_sources.empty() || m_acknowledged == m_markWritten)
        return;
    writeMarkOf(m_sources.front(), m_acknowledged);
    if (!m_markFailed)
        m_markWritten = m_acknowledged;
}

void PublishWorker::writeMarkOf(const Source &source, const PublishPosition &position)
{
    const QByteArray text = markText(position, source.fd);
    QString error;
    if (text.isEmpty() || !writeMark(source.markPath, text, &error)) {
        if (!m_markFailed)
            message(error.isEmpty() ? QStringLiteral("cannot read %1 back").arg(source.path)
                                    : error + QStringLiteral("; publishing goes on"));
        m_markFailed = true;
        std::lock_guard lock(m_shared.mutex);
        m_shared.failedMark = source.markPath;
        return;
    }
    m_markFailed = false;
    std::lock_guard lock(m_shared.mutex);
    m_shared.failedMark.clear();
}

// The front file is published to its end; once the broker has acknowledged all of it, its
// mark is made final and the next file's turn comes. False while that waits.
bool PublishWorker::nextSource()
{
    if (m_sources.size() < 2 || !m_sent.empty())
        return false;
    m_acknowledged = m_cursor.position();
    saveMark();
    ::close(m_sources.front().fd);
    m_sources.pop_front();
    const Source &next = m_sources.front();
    qCDebug(lcPublish).noquote() << "on to" << next.path << "at seq" << next.start.seq;
    m_lost += std::max<qint64>(0, next.start.seq - m_acknowledged.seq);
    m_acknowledged = m_markWritten = next.start;
    m_cursor.reset(next.fd, next.header, next.start);
    m_cursorAtEnd = false;
    std::lock_guard lock(m_shared.mutex);
    m_shared.files = int(m_sources.size());
    return true;
}

// Counts the received rows beyond what is published, for the status line.
void PublishWorker::countAhead()
{
    if (m_sources.empty() || m_faulty || !reading())
        return;
    const bool one = m_sources.size() == 1;
    if (one && m_link == State::Connected && m_cursorAtEnd) {
        m_known = m_cursor.position().seq;
        return;
    }
    if (one && m_counter.position().offset < m_cursor.position().offset)
        m_counter.reset(m_sources.front().fd, m_sources.front().header, m_cursor.position());
    int budget = CountBudget;
    while (budget > 0 && m_counter.next())
        --budget;
    m_known = one ? std::max(m_counter.position().seq, m_cursor.position().seq)
                  : m_counter.position().seq;
    if (budget == 0 && !m_shared.pumpPending.exchange(true))
        QMetaObject::invokeMethod(
            this, [this] { pump(); }, Qt::QueuedConnection);
}

void PublishWorker::readFault(const QString &path, const QString &reason)
{
    if (m_faulty)
        return;
    m_faulty = true;
    message(QStringLiteral("cannot read %1 back for the broker: %2; publishing stopped")
                .arg(path, reason));
}

// Whether the recorder still waits for the first connection's outcome.
bool PublishWorker::waitedFor() const
{
    std::lock_guard lock(m_shared.mutex);
    return m_shared.waiting && !m_outcomeTold;
}

void PublishWorker::tellOutcome(Publisher::Outcome outcome, const QString &message)
{
    if (m_outcomeTold)
        return;
    m_outcomeTold = true;
    {
        std::lock_guard lock(m_shared.mutex);
        m_shared.outcome = outcome;
        m_shared.outcomeMessage = message;
    }
    m_shared.outcomeKnown.notify_all();
}

void PublishWorker::updateShared()
{
    noteBacklog();
    std::lock_guard lock(m_shared.mutex);
    m_shared.state = m_link;
    m_shared.known = m_known;
    m_shared.acknowledged = m_acknowledged.seq;
    m_shared.published = m_published;
    m_shared.lost = m_lost;
}

qint64 PublishWorker::backlog() const
{
    return std::max<qint64>(0, m_known - m_acknowledged.seq);
}

// The backlog is told as it grows while the broker is away (1, 2, 4, ... rows) and as it
// shrinks once it is back, down to none; a broker that is there, with a row or two in flight
// at any moment, is told nothing.
void PublishWorker::noteBacklog()
{
    if (!m_attached || m_faulty || m_stopping)
        return;
    const qint64 rows = backlog();
    const auto level = qint64(std::bit_floor(quint64(rows)));
    const bool connected = m_link == State::Connected;
    if ((connected && level >= m_backlogTold) || (!connected && level <= m_backlogTold))
        return;
    m_backlogTold = level;
    if (rows == 0)
        event(QStringLiteral("backlog for the broker: none, all rows acknowledged"));
    else
        event(QStringLiteral("backlog for the broker: %1 row%2%3")
                  .arg(rows)
                  .arg(rows == 1 ? "" : "s")
                  .arg(connected ? QStringLiteral(", catching up") : QString()));
}

void PublishWorker::message(const QString &text)
{
    tell(&PublishShared::messages, text);
}

void PublishWorker::event(const QString &text)
{
    tell(&PublishShared::events, text);
}

void PublishWorker::tell(QStringList PublishShared::*list, const QString &text)
{
    {
        std::lock_guard lock(m_shared.mutex);
        (m_shared.*list) << text;
    }
    std::function<void()> *onMessages = m_onMessages;
    QMetaObject::invokeMethod(
        m_context,
        [onMessages] {
            if (*onMessages)
                (*onMessages)();
        },
        Qt::QueuedConnection);
}

void PublishWorker::stop()
{
    m_stopping = true;
    m_stopDeadline = QDeadlineTimer(Publisher::DrainMs);
    m_retry->stop();
    if (m_link != State::Connected) {
        end();
        return;
    }
    m_stopTimer->start(Publisher::DrainMs - OfflineReserveMs);
    pump();
}

void PublishWorker::checkStopped()
{
    if (!m_stopping || m_ended)
        return;
    if (m_link != State::Connected || !m_client) {
        end();
        return;
    }
    const bool drained = m_sources.empty() || m_faulty
        || (m_cursorAtEnd && m_sent.empty() && m_sources.size() == 1);
    const bool late = m_stopDeadline.remainingTime() <= OfflineReserveMs;
    if ((drained || late) && !m_offlineSent) {
        m_offlineSent = true;
        int mid = 0;
        if (mosquitto_publish(m_client, &mid, m_topics.status.constData(), int(Offline.size()),
                              Offline.data(), 1, true)
            == MOSQ_ERR_SUCCESS)
            m_statusMid = mid;
        updateWriteNotifier();
        m_stopTimer->start(int(std::max<qint64>(0, m_stopDeadline.remainingTime())));
    }
    if (m_offlineAcknowledged || m_stopDeadline.hasExpired())
        end();
}

void PublishWorker::end()
{
    if (m_ended)
        return;
    m_ended = true;
    saveMark();
    if (m_client && m_link == State::Connected)
        mosquitto_disconnect(m_client); // said, so the broker keeps its last will to itself
    dropClient();
    m_link = State::Ended;
    for (QTimer *timer : {m_housekeeping, m_retry, m_markTimer, m_stopTimer}) {
        if (timer)
            timer->stop();
    }
    updateShared();
    QThread::currentThread()->quit();
}

} // namespace Recorder
