#pragma once

// Who else has a serial device open. TIOCEXCL and flock() stop only the opens that come after
// ours and heed them; a program that opened the device before us without a lock is found only
// by looking, as fuser does: the same device number among /proc/*/fd.

// Whether another process has the device of the open descriptor `fd` open for reading or
// writing. A process whose descriptors we may not read stays unseen. The process that has the
// master of a pseudo-terminal is the far end of that line, not another user of it, even when it
// keeps the slave open as well (the simulated counter does).
bool deviceHeldElsewhere(int fd);
