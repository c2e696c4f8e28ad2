#include "CommandSending.h"

#include "ComPort.h"
#include "CounterCommands.h"

CommandSender::CommandSender(SendWindow &window, TComPort &port, PcClock clock)
    : m_window(window), m_port(port), m_clock(std::move(clock))
{
}

void CommandSender::Button_SendClick()
{
    const QString command = m_window.CommandText();
    if (command.isEmpty())
        return;
    m_port.WriteStr(SendLine(command, m_window.NewLineTicked()));
}

void CommandSender::RadioGroup1Click(int item)
{
    if (item < 0 || item >= int(FunctionCodes.size()))
        return;
    m_window.SetCommandText(QString::fromLatin1(FunctionCodes[item].Command));
    // The selection is cleared also when the send fails, so that choosing the same item
    // again is a new choice that sends (or reports) again.
    struct ClearSelection
    {
        SendWindow &window;
        ~ClearSelection() { window.ClearFunctionSelection(); }
    } clear{m_window};
    Button_SendClick();
}

void CommandSender::RadioGroup2Click(int item)
{
    if (item < 0 || item >= int(PresetTexts.size()))
        return;
    m_window.SetPresetEditText(QString::fromLatin1(PresetTexts[item].Text));
}

void CommandSender::Button1Click()
{
    m_window.SetCommandText(m_window.PresetEditText());
    Button_SendClick();
}

void CommandSender::Button2Click()
{
    const ClockReading now = m_clock();
    m_window.SetDateLabel(now.DateText);
    m_window.SetCommandText(DateCommand(now.Date));
    Button_SendClick();
}

void CommandSender::Button3Click()
{
    const ClockReading now = m_clock();
    m_window.SetTimeLabel(now.TimeText);
    m_window.SetCommandText(TimeCommand(now.Time));
    Button_SendClick();
}
