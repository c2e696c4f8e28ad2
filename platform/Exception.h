#pragma once

#include <QString>

#include <exception>
#include <stdexcept>

// Base of every error the program shows in the application's error box.
class Exception : public std::exception
{
public:
    explicit Exception(QString message) : m_message(std::move(message)), m_what(m_message.toUtf8())
    { }

    const QString &Message() const { return m_message; }
    const char *what() const noexcept override { return m_what.constData(); }

private:
    QString m_message;
    QByteArray m_what;
};

// Runs `action`; what it throws goes to `report` as a std::exception, anything else as
// "Unknown error". Where failures must not travel further: an event handler, a thread.
template <class Action, class Report> void reportFailures(Action &&action, Report &&report) noexcept
{
    try {
        action();
    } catch (const std::exception &e) {
        report(e);
    } catch (...) {
        report(std::runtime_error("Unknown error"));
    }
}
