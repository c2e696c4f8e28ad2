#pragma once

// The port as the window's design sets it up, and the program's three port handlers:
// the open/close toggle and the two after-notifications.

class TComPort;
class QString;

// COM2, 9600 baud, 8 data bits, even parity, 1 stop bit, NUL dropped, DTR raised,
// RTS inactive, no handshake, all ten events, notifications on the event thread.
void applyDesignSettings(TComPort &port);

// The two controls of the window that show the port's state.
class PortWindow
{
public:
    virtual ~PortWindow() = default;
    // False once the window's controls are being destroyed.
    virtual bool openButtonExists() const = 0;
    virtual void setOpenButtonCaption(const QString &caption) = 0;
    virtual void setSendButtonVisible(bool visible) = 0;
};

class PortConnection
{
public:
    PortConnection(PortWindow &window, TComPort &port);

    void Button_OpenClick();
    void ComPortOpen();
    void ComPortClose();

private:
    PortWindow &m_window;
    TComPort &m_port;
};
