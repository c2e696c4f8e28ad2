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
    bool isOpen() const { return m_master >= 0; }
    QString error() const { return m_error; }
    QString slavePath() const { return m_slavePath; }

    // Writes every byte to the master; false on failure or after 5 s.
    bool write(const QByteArray &bytes);
    // Collects what the slave side sent: until `expected` bytes arrived, or, with
    // `expected` < 0, until 100 ms pass without more after the first byte; never longer
    // than `timeoutMs`.
    QByteArray read(int timeoutMs, int expected = -1);
    void closeMaster();
    // Makes the port name COMn reach this pseudo-terminal (QUELMARO_COMn) until the pair
    // goes, which gives the variable its earlier value back.
    void mapAs(int number);

    // The slave's settings as the line discipline holds them.
    termios slaveTermios() const;
    // Changes the slave's settings behind the program's back.
    bool setSlaveTermios(const termios &t);
    int slaveFd() const { return m_slave; }

private:
    int m_master = -1;
    int m_slave = -1;
    QString m_slavePath;
    QString m_error;
    SavedEnvironment m_mapped;
};
