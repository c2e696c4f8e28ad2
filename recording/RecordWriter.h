#pragma once

// Writes a recording so that nothing said to be written is lost or torn:
// - every write() starts and ends on a row boundary and carries at most 64 KiB (a longer row
//   goes alone), so a writer killed by SIGKILL in the middle of one, which the system may cut
//   short at any page, leaves at most part of that much; a short write is continued from the
//   same buffer before anything else is written, and a row left half-written by a failing
//   write is cut off the file again;
// - appending to a file whose last row has no LF (left so by a writer that was killed) cuts
//   that row off first, and says how many bytes went (cutBytes());
// - fdatasync at most once a second (and when the writer closes): a power cut costs at most
//   the last second, a burst of rows costs no more than one sync a second. Each sync, and the
//   close, also look whether the file still has a name: one deleted meanwhile is an error;
// - only a regular file is written, opened without waiting (a FIFO or a device is refused),
//   its symbolic links followed only when they are this user's or root's (SafeFile.h);
// - the file is locked while it is written (FileLock.h): a second writer is refused, named
//   by the one that holds it, before anything of the file is changed;
// - it is opened with O_APPEND in every mode, so each write lands at the file's end: one
//   that another program emptied (logrotate's copytruncate) gets no hole of NULs up to where
//   the writer was. restartIfShrunk() notices such a shrink and starts the file again.
// Standard output takes the rows too, whatever it is; it is locked and synced only when it is
// a regular file.
//
// The writer takes the monotonic time from its caller, so its sync policy runs on any clock.

#include "RecordFile.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>
#include <vector>

namespace Recording {

class RecordWriter
{
public:
    enum class Mode {
        Create, // a new file; an existing one is an error
        Append, // rows added to an existing recording (or a new one started)
        Replace, // an existing file is emptied first
    };

    static constexpr qint64 SyncIntervalUs = 1000000;
    static constexpr qsizetype MaxWriteBytes = 65536;

    RecordWriter() = default;
    ~RecordWriter(); // closes without syncing; call close() to hear about failures
    RecordWriter(const RecordWriter &) = delete;
    RecordWriter &operator=(const RecordWriter &) = delete;

    // An empty path or "-" is standard output. Writes the header unless appending to a
    // recording that has one. False, with errorString(), when the file cannot be used. A
    // writer closed before may open the next file: it starts afresh.
    bool open(const QString &path, Mode mode);
    bool isOpen() const { return m_fd >= 0; }
    // The file's path, or "standard output".
    QString name() const { return m_name; }
    // True when open() found rows to append to.
    bool appended() const { return m_appended; }
    // The bytes of an incomplete last row that open() cut off before appending.
    qint64 cutBytes() const { return m_cutBytes; }
    // Where the rows written so far end in the file: its size, as far as the writer knows.
    qint64 endOffset() const { return m_rowsEnd; }

    // Whether another program made the file shorter than the rows written; asked before
    // rows are added, with nothing pending. If so the writer starts again from what is
    // left: part of a row at its end is cut off, and a file left without a whole line is
    // emptied and gets the header again (headerRestarted()). Regular files of its own only.
    bool restartIfShrunk();
    bool headerRestarted() const { return m_headerRestarted; }
    // What the gap row before the next row says of that restart.
    QString restartGapText() const
    {
        return m_headerRestarted
            ? QStringLiteral("file truncated by another program; started again")
            : QStringLiteral("file truncated by another program; going on");
    }

    // Rows wait in the writer until flush().
    void add(const Record &record)
    {
        appendRow(m_pending, record);
        m_rowEnds.push_back(m_pending.size());
    }
    void addRow(QByteArrayView row) // one whole row, with its LF
    {
        m_pending.append(row);
        m_rowEnds.push_back(m_pending.size());
    }
    bool hasPending() const { return !m_pending.isEmpty(); }

    // Writes what waits, then syncs when the last sync is a second old. False on failure.
    bool flush(qint64 nowUs);
    // When the next sync is due, if written rows are not synced yet.
    std::optional<qint64> syncDueUs() const;
    // When it must have happened at the latest: a second after the first row it covers was
    // written by flush(). A line faster than that has the sync done by a flush() before it.
    std::optional<qint64> syncDeadlineUs() const;
    // Syncs now if written rows are not synced yet.
    bool sync(qint64 nowUs);
    // Flushes, syncs and closes; standard output is left open. False on failure.
    bool close(qint64 nowUs);

    bool hasError() const { return m_errorNumber != 0; }
    int errorNumber() const { return m_errorNumber; }
    // "cannot write to data.csv: No space left on device"
    QString errorString() const { return m_error; }

    qint64 bytesWritten() const { return m_bytesWritten; }
    // The rows given to add() and addRow() that are in the file, also after a failed write.
    qint64 rowsWritten() const { return m_rowsWritten; }
    int syncCount() const { return m_syncs; }

private:
    bool openFile(const QString &path, Mode mode);
    bool lock(const QString &name);
    bool checkLinked();
    bool checkExisting(int fd, const QString &path);
    bool cutIncompleteRow(int fd, const QString &path);
    void reset();
    bool fail(const QString &what, int error);
    bool writePending();
    void countWritten(size_t rows); // of the pending ones; the rest are dropped

    int m_fd = -1;
    bool m_ownsFd = false;
    bool m_regular = false;
    bool m_appended = false;
    QString m_name;
    QByteArray m_pending; // whole rows not yet written
    std::vector<qsizetype> m_rowEnds; // where each of them ends in m_pending
    bool m_headerPending = false; // the first of them is the header
    bool m_headerRestarted = false;
    qint64 m_rowsWritten = 0;
    qint64 m_cutBytes = 0;
    qint64 m_rowsEnd = 0; // file size up to the end of the last whole row written
    qint64 m_bytesWritten = 0;
    bool m_unsynced = false;
    std::optional<qint64> m_lastSyncUs;
    qint64 m_firstUnsyncedUs = 0; // the flush() that wrote the first row not synced yet
    int m_syncs = 0;
    int m_errorNumber = 0;
    QString m_error;
};

} // namespace Recording
