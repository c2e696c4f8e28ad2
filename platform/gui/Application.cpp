#include "Application.h"

#include "Exception.h"

#include <QApplication>
#include <QMessageBox>
#include <QWidget>

#include <cstring>

TApplication *Application = nullptr;

namespace {

bool styleOption(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-style") == 0 || std::strncmp(argv[i], "-style=", 7) == 0
            || std::strcmp(argv[i], "--style") == 0 || std::strncmp(argv[i], "--style=", 8) == 0)
            return true;
    }
    return false;
}

// On an X display Qt hands each update of the window to the server in shared memory, and the
// server's word that it has read it wakes Qt's X event thread and then this one: a wake-up
// more for every reading shown (bench_receive: 4.1 thread switches a line at pace, 3.1
// without). Most of our updates are a line of the log or the readout, a few kilobytes, and
// cheaper through the connection itself; so is the window as a whole, the log's scroll (its
// whole view) included. A QT_XCB_NO_MITSHM given by whoever starts the program is left as it
// is. It is read once, when the application object connects to the display; the programs we
// start get the environment as it was.
std::unique_ptr<QApplication> makeApplication(int &argc, char **argv)
{
    constexpr char noSharedMemory[] = "QT_XCB_NO_MITSHM";
    const bool given = qEnvironmentVariableIsSet(noSharedMemory);
    if (!given)
        qputenv(noSharedMemory, QByteArrayLiteral("1"));
    auto application = std::make_unique<QApplication>(argc, argv);
    if (!given)
        qunsetenv(noSharedMemory);
    return application;
}

} // namespace

TApplication::TApplication(int &argc, char **argv)
    : m_styleGiven(styleOption(argc, argv)), m_qapp(makeApplication(argc, argv))
{
    Application = this;
}

TApplication::~TApplication()
{
    destroyMainForm();
    if (Application == this)
        Application = nullptr;
}

void TApplication::Initialize()
{
    // The window closing ends the loop; the form is destroyed by us afterwards, in order.
    m_qapp->setQuitOnLastWindowClosed(true);
    // How the desktop knows the program (window class, desktop entry); the title is ours.
    QGuiApplication::setApplicationName(QStringLiteral("quelmaro"));
    QGuiApplication::setDesktopFileName(QStringLiteral("quelmaro"));
    // The window was designed for the classic Windows look (captions on the group frames,
    // bevelled buttons); a style asked for with -style or QT_STYLE_OVERRIDE still wins.
    if (!m_styleGiven && !qEnvironmentVariableIsSet("QT_STYLE_OVERRIDE"))
        QApplication::setStyle(QStringLiteral("Windows"));
}

void TApplication::SetTitle(const QString &title)
{
    m_title = title;
}

void TApplication::adoptMainForm(std::unique_ptr<QWidget> form)
{
    if (!m_mainForm)
        m_mainForm = std::move(form);
    else
        form.release()->setAttribute(Qt::WA_DeleteOnClose); // secondary forms own themselves
}

void TApplication::destroyMainForm()
{
    m_mainForm.reset();
}

int TApplication::Run()
{
    if (m_mainForm) {
        switch (m_showCmd) {
        case TWindowState::Minimized:
            m_mainForm->showMinimized();
            break;
        case TWindowState::Maximized:
            m_mainForm->showMaximized();
            break;
        case TWindowState::Normal:
            m_mainForm->show();
            break;
        }
    }
    QApplication::exec();
    destroyMainForm();
    return 0;
}

QString TApplication::boxText(const QString &message)
{
    if (!message.isEmpty() && message.back() > QLatin1Char('.'))
        return message + QLatin1Char('.');
    return message;
}

void TApplication::setErrorBox(ErrorBox box)
{
    m_errorBox = std::move(box);
}

void TApplication::ShowException(const std::exception &e)
{
    const auto *own = dynamic_cast<const Exception *>(&e);
    const QString message = own ? own->Message() : QString::fromLocal8Bit(e.what());
    const QString text = boxText(message);
    if (m_errorBox) {
        m_errorBox(m_title, text);
        return;
    }
    QMessageBox box(QMessageBox::Critical, m_title, text, QMessageBox::Ok, m_mainForm.get());
    box.exec();
}
