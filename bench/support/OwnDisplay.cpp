#include "OwnDisplay.h"

#include "ProcessUsage.h"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace Bench {

namespace {

bool isSet(const char *name)
{
    const char *value = std::getenv(name);
    return value && *value;
}

} // namespace

OwnDisplay::~OwnDisplay()
{
    if (m_pid > 0) {
        ::kill(m_pid, SIGTERM);
        ::waitpid(m_pid, nullptr, 0);
    }
}

bool OwnDisplay::start()
{
    if (!onPath("Xvfb"))
        return false;
    int fds[2];
    if (::pipe(fds) != 0)
        return false;
    m_pid = ::fork();
    if (m_pid == 0) {
        ::close(fds[0]);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
        const std::string fd = std::to_string(fds[1]);
        ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-screen", "0",
                 "1280x1024x24", static_cast<char *>(nullptr));
        ::_exit(127);
    }
    ::close(fds[1]);
    if (m_pid < 0) {
        ::close(fds[0]);
        return false;
    }
    // Xvfb writes the number of the display it took once it accepts connections.
    std::string number;
    char buffer[32];
    ssize_t n = 0;
    while (number.find('\n') == std::string::npos
           && (n = ::read(fds[0], buffer, sizeof buffer)) > 0)
        number.append(buffer, std::size_t(n));
    ::close(fds[0]);
    while (!number.empty() && (number.back() == '\n' || number.back() == ' '))
        number.pop_back();
    if (number.empty())
        return false;
    ::setenv("DISPLAY", (":" + number).c_str(), 1);
    return true;
}

Screen chooseScreen(OwnDisplay &display, bool offscreen)
{
    const char *platform = std::getenv("QT_QPA_PLATFORM");
    offscreen = offscreen || (platform && !std::strcmp(platform, "offscreen"));
    Screen screen = Screen::Offscreen;
    if (!offscreen && (isSet("DISPLAY") || isSet("WAYLAND_DISPLAY")))
        screen = Screen::Desktop;
    else if (!offscreen && display.start())
        screen = Screen::Own;
    if (screen == Screen::Offscreen)
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    return screen;
}

const char *describe(Screen screen)
{
    switch (screen) {
    case Screen::Desktop:
        return "a real display server";
    case Screen::Own:
        return "a display server of the run's own (Xvfb)";
    case Screen::Offscreen:
        break;
    }
    return "offscreen";
}

} // namespace Bench
