#pragma once

// The six send flows. Every command goes out through Button_SendClick: the other flows put
// their command into the command box and run it directly, whether or not the send button is
// visible. Failures of the port pass through to the caller (the application's dispatch).

#include "PcClock.h"

#include <QString>

#include <functional>

class TComPort;

// The few operations of the main window that the flows need.
class SendWindow
{
public:
    virtual ~SendWindow() = default;
    virtual QString commandText() const = 0;
    virtual void setCommandText(const QString &text) = 0;
    virtual QString presetEditText() const = 0;
    virtual void setPresetEditText(const QString &text) = 0;
    virtual bool newLineTicked() const = 0;
    virtual void setDateLabel(const QString &text) = 0;
    virtual void setTimeLabel(const QString &text) = 0;
    virtual void clearFunctionSelection() = 0;
};

class CommandSender
{
public:
    CommandSender(SendWindow &window, TComPort &port, PcClock clock = readPcClock);

    void Button_SendClick();
    void RadioGroup1Click(int item); // function selection
    void RadioGroup2Click(int item); // preset selection
    void Button1Click(); // preset send
    void Button2Click(); // date send
    void Button3Click(); // time send

    void setClock(PcClock clock) { m_clock = std::move(clock); }

    // Raised after a command has been written, with the command as typed (no line end).
    std::function<void(const QString &command)> OnSent;

private:
    SendWindow &m_window;
    TComPort &m_port;
    PcClock m_clock;
};
