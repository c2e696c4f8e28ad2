#pragma once

// The application object: title, main window, message loop and the error box that shows
// whatever escapes an event handler. Every handler runs through Dispatch(); handlers
// themselves catch nothing.

#include "Exception.h"

#include <QString>

#include <exception>
#include <functional>
#include <memory>
#include <stdexcept>

class QApplication;
class QWidget;

enum class TWindowState { Normal, Minimized, Maximized };

class TApplication
{
public:
    // Shows the error box: caption, text. Tests install a recorder instead of the modal box.
    using ErrorBox = std::function<void(const QString &caption, const QString &text)>;

    TApplication(int &argc, char **argv);
    ~TApplication();

    void Initialize();
    QString Title() const { return m_title; }
    void SetTitle(const QString &title);

    // Creates the main window; the first form created becomes the main form.
    template <class Form> Form *CreateForm()
    {
        auto form = std::make_unique<Form>();
        Form *raw = form.get();
        adoptMainForm(std::move(form));
        return raw;
    }
    QWidget *MainForm() const { return m_mainForm.get(); }
    // Destroys the main form (controls first, then what the form owns last).
    void destroyMainForm();

    void setShowCmd(TWindowState state) { m_showCmd = state; }
    // Shows the main form as asked and runs the message loop until it ends; returns 0.
    int Run();

    void ShowException(const std::exception &e);
    void setErrorBox(ErrorBox box);

    // Runs one handler; what it throws goes to the error box and the program carries on.
    template <class F> void dispatch(F &&handler) noexcept
    {
        reportFailures(handler, [this](const std::exception &e) { ShowException(e); });
    }

    // The message as the box shows it: a full stop is added when the last character sorts
    // after ".".
    static QString boxText(const QString &message);

private:
    void adoptMainForm(std::unique_ptr<QWidget> form);

    bool m_styleGiven; // read before QApplication takes the option from the arguments
    std::unique_ptr<QApplication> m_qapp;
    std::unique_ptr<QWidget> m_mainForm;
    QString m_title;
    TWindowState m_showCmd = TWindowState::Normal;
    ErrorBox m_errorBox;
};

// The one application object of the run; set while a TApplication exists.
extern TApplication *Application;
