#include "CommandSending.h"

#include "ComPort.h"
#include "CounterCommands.h"

CommandSender::CommandSender(SendWindow &window, TComPort &port, PcClock clock)
    : m_window(window), m_port(port), m_clock(std::move(clock))
{ }

void CommandSender::Button_SendClick()
{
    const QString command = m_window.commandText();
    if (command.isEmpty())
        return;
    m_port.WriteStr(SendLine(command, m_window.newLineTicked()));
    if (OnSent)
        OnSent(command);
}

void CommandSender::RadioGroup1Click(int item)
{
    if (item < 0 || item >= int(FunctionCodes.size()))
        return;
    m_window.setCommandText(QString::fromLatin1(FunctionCodes[item].command));
    // The selection is cleared also when the send fails, so that choosing the same item
    // again is a new choice that sends (or reports) again.
    struct ClearSelection
    {
        SendWindow &window;
        ~ClearSelection() { window.clearFunctionSelection(); }
    } clear{m_window};
    Button_SendClick();
}

void CommandSender::RadioGroup2Click(int item)
{
    if (item < 0 || item >= int(PresetTexts.size()))
        return;
    m_window.setPresetEditText(QString::fromLatin1(PresetTexts[item].text));
}

void CommandSender::Button1Click()
{
    m_window.setCommandText(m_window.presetEditText());
    Button_SendClick();
}

void CommandSender::Button2Click()
{
    const ClockReading now = m_clock();
    m_window.setDateLabel(now.dateText);
    m_window.setCommandText(DateCommand(now.date));
    Button_SendClick();
}

void CommandSender::Button3Click()
{
    const ClockReading now = m_clock();
    m_window.setTimeLabel(now.timeText);
    m_window.setCommandText(TimeCommand(now.time));
    Button_SendClick();
}
