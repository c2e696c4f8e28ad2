#pragma once

// Where the port tests begin: in an environment of the test function's own, a fresh
// pseudo-terminal mapped as COM2 (others on request), the line buffer and the recorded errors
// cleared. MappedPort adds the port on it, reporting its failures to the recorder. Started in
// init(), stopped in cleanup(); start() fails, with errorString(), rather than leave a test
// half set up.

#include "IsolatedEnvironment.h"
#include "PtyPair.h"

#include <QString>

#include <memory>
#include <optional>
#include <vector>

class TComPort;

class MappedPty
{
public:
    MappedPty() = default;
    ~MappedPty() { stop(); }
    MappedPty(const MappedPty &) = delete;
    MappedPty &operator=(const MappedPty &) = delete;

    bool start();
    void stop();
    QString errorString() const { return m_error; }

    PtyPair &pty() const { return *m_pty; }
    // One more pseudo-terminal mapped as COMn, until stop(); the caller checks IsOpen().
    PtyPair &mapAnother(int number);
    const IsolatedEnvironment &environment() const { return *m_environment; }

private:
    std::optional<IsolatedEnvironment> m_environment;
    std::unique_ptr<PtyPair> m_pty;
    std::vector<std::unique_ptr<PtyPair>> m_others;
    QString m_error;
};

class MappedPort
{
public:
    // How the port is set up before the test: only its name, or as the window comes.
    enum Settings { NameOnly, DesignSettings };
    enum State { Closed, Opened };

    MappedPort();
    ~MappedPort();
    MappedPort(const MappedPort &) = delete;
    MappedPort &operator=(const MappedPort &) = delete;

    bool start(Settings settings, State state);
    // The port goes first: its close still reaches the pseudo-terminal.
    void stop();
    QString errorString() const { return m_error; }

    PtyPair &pty() const { return m_line.pty(); }
    PtyPair &mapAnother(int number) { return m_line.mapAnother(number); }
    const IsolatedEnvironment &environment() const { return m_line.environment(); }
    TComPort &port() const { return *m_port; }

private:
    MappedPty m_line;
    std::unique_ptr<TComPort> m_port;
    QString m_error;
};
