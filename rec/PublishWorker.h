#pragma once

// The publisher's client, on the thread of its own: connects to the broker and keeps
// reconnecting, reads the rows back from the record file (PublishBacklog), publishes them
// with a window of Publisher::InFlight unacknowledged, keeps the mark of what the broker
// acknowledged, and tells the recorder's thread through PublishShared.
//
// A run may write several files (daily names): they are published one after the other.
// The front one is published, the back one is written; the front is left, its mark made
// final, once it is published to its end and all of it acknowledged. seq goes on from file
// to file: the recorder says how many received rows it wrote before each new file (or
// before a file another program emptied), and the run's first file tells where seq stood
// when the run began.

#include "BrokerFiles.h"
#include "PublishBacklog.h"
#include "PublishPayload.h"
#include "Publisher.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QObject>
#include <QStringList>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>

class QSocketNotifier;
class QTimer;
struct mosquitto;

namespace Recorder {

// What the client's thread tells the recorder's, under the mutex.
struct PublishShared
{
    mutable std::mutex mutex;
    std::condition_variable outcomeKnown;
    bool waiting = true; // the recorder waits for the outcome
    std::optional<Publisher::Outcome> outcome;
    QString outcomeMessage;
    Publisher::State state = Publisher::State::Connecting;
    QDeadlineTimer retryAt;
    qint64 known = 0; // seq of the last received row seen in the files
    qint64 acknowledged = 0; // seq of the last acknowledged received row
    qint64 published = 0; // received rows acknowledged in this run
    qint64 lost = 0; // received rows another program cut off before they were acknowledged
    int files = 0; // still to publish, the one written now among them
    QString newestFile;
    QString failedMark; // where the last try to keep the mark failed; empty: it did not
    QStringList messages;
    QStringList events;
    std::atomic<bool> pumpPending{false};
    // Goes up before the recorder starts a file again that another program emptied: until
    // the client has heard that, it reads nothing, since what it would read is no longer
    // where it thinks.
    std::atomic<int> generation{0};
};

class PublishWorker : public QObject
{
public:
    PublishWorker(const PublishOptions &options, const BrokerCredentials &credentials,
                  PublishShared &shared, QObject *context, std::function<void()> *onMessages);
    ~PublishWorker() override;

    void begin();
    // The next file: appended to (rows up to startOffset were there before), or new;
    // receivedBefore rows of this run are in the files before it.
    void attach(const QString &path, bool appended, qint64 startOffset, qint64 receivedBefore);
    // The file written now was emptied by another program: what is left ends at keptEnd (0:
    // nothing, the header comes again), and its next rows follow receivedBefore of this run.
    void restartFile(qint64 keptEnd, qint64 receivedBefore, int generation);
    void pump();
    void stop();

private:
    struct Sent
    {
        int mid;
        PublishPosition after;
        bool acknowledged;
        bool received; // a reading or text row, counted in seq
    };
    struct Source
    {
        QString path;
        QString markPath;
        int fd = -1;
        QByteArray header;
        PublishPosition start; // where publishing begins in it
    };
    static void connected(mosquitto *, void *self, int code);
    static void published(mosquitto *, void *self, int mid);
    static void logged(mosquitto *, void *self, int level, const char *text);

    void attempt();
    void afterLoop(int rc);
    bool connectFailed();
    // A reset while the start waits for a TLS connection: tried again soon, up to a limit
    // (true), or not (false) and the caller reports the loss.
    bool retryAfterReset(int error);
    bool waitedFor() const;
    void lost(const QString &reason, bool final = false);
    void refused(int code);
    void dropClient();
    void retryLater();
    void updateWriteNotifier();
    void announce(const std::optional<QString> &unit);
    bool publishRows();
    void acknowledged(int mid);
    void markLater();
    void saveMark();
    void writeMarkOf(const Source &source, const PublishPosition &position);
    bool nextSource();
    bool reading() const;
    void countAhead();
    void readFault(const QString &path, const QString &reason);
    void tellOutcome(Publisher::Outcome outcome, const QString &message);
    void updateShared();
    void message(const QString &text);
    void event(const QString &text);
    void noteBacklog();
    void tell(QStringList PublishShared::*list, const QString &text);
    qint64 backlog() const;
    void checkStopped();
    void end();
    QString reasonOf(int rc, int error) const;

    PublishOptions m_options;
    BrokerCredentials m_credentials;
    PublishShared &m_shared;
    QObject *m_context;
    std::function<void()> *m_onMessages;
    PublishTopics m_topics;
    QByteArray m_clientId;

    mosquitto *m_client = nullptr;
    QSocketNotifier *m_readNotifier = nullptr;
    QSocketNotifier *m_writeNotifier = nullptr;
    QTimer *m_housekeeping = nullptr;
    QTimer *m_retry = nullptr;
    QTimer *m_markTimer = nullptr;
    QTimer *m_stopTimer = nullptr;
    QElapsedTimer m_attemptClock;
    using State = Publisher::State;
    State m_link = State::Connecting; // also what status() reports
    int m_retryMs = Publisher::FirstRetryMs;
    bool m_everConnected = false;
    int m_resetRetries = 0; // the start's quick tries after a reset under TLS
    // 25, 50, 100, 200, then 400 ms apart: about 2.4 s of the start's wait, time enough for
    // a loaded machine to read the broker's alert once.
    static constexpr int ResetRetries = 9;
    static constexpr int FirstResetRetryMs = 25;
    static constexpr int LastResetRetryMs = 400;
    bool m_connectWritten = false;
    bool m_outcomeTold = false;
    QString m_lastError; // what libmosquitto last logged as an error
    QString m_refusalTold;
    // Set by the callbacks, handled once libmosquitto's call has returned.
    std::optional<int> m_connack;
    QList<int> m_acks;

    std::deque<Source> m_sources; // front: published now; back: written now
    qint64 m_runStart = 0; // seq of the last received row before this run's first
    int m_generation = 0;
    bool m_attached = false;
    bool m_faulty = false;
    RowCursor m_cursor; // the next row to publish, in the front file
    bool m_cursorAtEnd = false;
    RowCursor m_counter; // ahead of it in the back file, counting what waits
    std::deque<Sent> m_sent;
    PublishPosition m_acknowledged; // in the front file
    PublishPosition m_markWritten;
    bool m_markFailed = false;
    qint64 m_known = 0;
    qint64 m_backlogTold = 0; // the power of two the last backlog event was at, 0 for none
    qint64 m_published = 0;
    qint64 m_lost = 0;

    std::optional<QString> m_lastUnit; // of the last reading published
    std::optional<QString> m_discoveryUnit; // told Home Assistant on this connection

    int m_statusMid = -1;
    bool m_offlineSent = false;
    bool m_offlineAcknowledged = false;
    bool m_stopping = false;
    bool m_ended = false;
    QDeadlineTimer m_stopDeadline;
};

} // namespace Recorder
