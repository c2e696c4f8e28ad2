#pragma once

// `quelmaro --simulate`: the simulated counter runs beside the program for this run only,
// and COM2 reaches its pseudo-terminal.

#include "SimLauncher.h"

#include <QString>

class TForm1;

class SimulatedCounter
{
public:
    SimulatedCounter() = default; // the launcher ends the simulator with this object
    SimulatedCounter(const SimulatedCounter &) = delete;
    SimulatedCounter &operator=(const SimulatedCounter &) = delete;

    // How long the simulator has to print its device.
    static constexpr int StartTimeoutMs = 5000;

    // Starts quelmaro-sim and maps COM2 to its device; false with a reason on failure.
    bool start(QString *error, int timeoutMs = StartTimeoutMs);
    // The same before `form` first shows. When the simulator does not start, the error box
    // says so once the loop runs, and the form keeps its port closed.
    bool startFor(TForm1 &form, int timeoutMs = StartTimeoutMs);
    QString devicePath() const { return m_launcher.devicePath(); }

    // Where the simulator's program is looked for: $QUELMARO_SIM, then beside this program,
    // then the build tree's sim/ folder.
    static QString program();

private:
    SimLauncher m_launcher;
};
