#pragma once

// A window benchmark's display: the desktop's display server when DISPLAY (or a Wayland
// one) is set, else an Xvfb of the run's own when Xvfb is installed, else the offscreen
// platform. Chosen before the application object is made.

#include <sys/types.h>

namespace Bench {

// An Xvfb that lives as long as this object, with DISPLAY pointing at it.
class OwnDisplay
{
public:
    OwnDisplay() = default;
    ~OwnDisplay();
    OwnDisplay(const OwnDisplay &) = delete;
    OwnDisplay &operator=(const OwnDisplay &) = delete;

    // False when Xvfb is not installed or did not come up.
    bool start();

private:
    pid_t m_pid = -1;
};

enum class Screen { Desktop, Own, Offscreen };

// Starts `display` when there is no display server and `offscreen` is not asked for; sets
// QT_QPA_PLATFORM to offscreen when the window has no display server to go to.
Screen chooseScreen(OwnDisplay &display, bool offscreen);

// "a display server of the run's own (Xvfb)" and the like, for the benchmark's first line.
const char *describe(Screen screen);

} // namespace Bench
