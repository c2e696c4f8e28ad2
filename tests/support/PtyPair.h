#pragma once

// A pseudo-terminal as a test device: the program under test opens SlavePath(), the test
// plays the instrument on the master side. The pair keeps its own slave descriptor open so
// the master never reads EIO between two opens of the program; closing the master hangs up
// every open slave, which is how a pulled adapter looks.

#include "SavedEnvironment.h"

#include <QByteArray>
#include <QString>

#include <termios.h>

class PtyPair
{
public:
    PtyPair();
    ~PtyPair();
    PtyPair(const PtyPair &) = delete;
    PtyPair &operator=(const PtyPair &) = delete;

    // False when openpty failed; Error() tells why. Tests fail on that, never skip.
    bool IsOpen() const { return m_master >= 0; }
    QString Error() const { return m_error; }
    QString SlavePath() const { return m_slavePath; }

    // Writes every byte to the master; false on failure or after 5 s.
    bool Write(const QByteArray &bytes);
    // Collects what the slave side sent: until `expected` bytes arrived, or, with
    // `expected` < 0, until 100 ms pass without more after the first byte; never longer
    // than `timeoutMs`.
    QByteArray Read(int timeoutMs, int expected = -1);
    void CloseMaster();
    // Makes the port name COMn reach this pseudo-terminal (QUELMARO_COMn) until the pair
    // goes, which gives the variable its earlier value back.
    void MapAs(int number);

    // The slave's settings as the line discipline holds them.
    termios SlaveTermios() const;
    // Changes the slave's settings behind the program's back.
    bool SetSlaveTermios(const termios &t);
    int SlaveFd() const { return m_slave; }

private:
    int m_master = -1;
    int m_slave = -1;
    QString m_slavePath;
    QString m_error;
    SavedEnvironment m_mapped;
};
