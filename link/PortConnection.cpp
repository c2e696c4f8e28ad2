#include "PortConnection.h"

#include "ComPort.h"

#include <QString>

void applyDesignSettings(TComPort &port)
{
    port.SetPort(QStringLiteral("COM2"));
    port.SetBaudRate(br9600);
    port.SetDataBits(dbEight);
    port.SetStopBits(sbOneStopBit);
    port.SetParityBits(prEven);
    port.SetDiscardNull(true);
    TComFlowControl flow = port.FlowControl();
    flow.OutCTSFlow = false;
    flow.OutDSRFlow = false;
    flow.ControlDTR = dtrEnable;
    flow.ControlRTS = rtsDisable;
    flow.XonXoffOut = false;
    flow.XonXoffIn = false;
    port.SetFlowControl(flow);
    port.SetEvents(allComEvents);
    port.SetSyncMethod(smNone);
}

PortConnection::PortConnection(PortWindow &window, TComPort &port) : m_window(window), m_port(port)
{ }

void PortConnection::Button_OpenClick()
{
    if (m_port.Connected()) {
        m_port.Close();
        return;
    }
    m_port.Open();
    m_window.setSendButtonVisible(true);
}

void PortConnection::ComPortOpen()
{
    m_window.setOpenButtonCaption(QStringLiteral("Zavři"));
}

void PortConnection::ComPortClose()
{
    if (!m_window.openButtonExists())
        return;
    m_window.setOpenButtonCaption(QStringLiteral("Otevři"));
    m_window.setSendButtonVisible(false);
}
