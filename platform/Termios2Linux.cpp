#include "Termios2Linux.h"

#include "Eintr.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <cerrno>

namespace {

int ioctlError(int fd, unsigned long request, void *arg)
{
    return retryOnEintr([&] { return ::ioctl(fd, request, arg); }) < 0 ? errno : 0;
}

tcflag_t sizeFlag(int dataBits)
{
    switch (dataBits) {
    case 5:
        return CS5;
    case 6:
        return CS6;
    case 7:
        return CS7;
    default:
        return CS8;
    }
}

} // namespace

void termios2LineFlags(const Termios2Line *line, unsigned *cflag, unsigned *iflag)
{
    tcflag_t c = sizeFlag(line->dataBits);
    tcflag_t i = 0;
    if (line->twoStopBits)
        c |= CSTOPB;
    switch (line->parity) {
    case Termios2ParityOdd:
        c |= PARENB | PARODD;
        break;
    case Termios2ParityEven:
        c |= PARENB;
        break;
    case Termios2ParityMark:
        c |= PARENB | CMSPAR | PARODD;
        break;
    case Termios2ParitySpace:
        c |= PARENB | CMSPAR;
        break;
    default:
        break;
    }
    if (line->rtsCts)
        c |= CRTSCTS;
    if (line->parityCheck)
        i |= INPCK;
    if (line->xonXoffOut)
        i |= IXON;
    if (line->xonXoffIn)
        i |= IXOFF;
    *cflag = c;
    *iflag = i;
}

int termios2Apply(int fd, const Termios2Line *line)
{
    if (line->baud == 0 || line->dataBits < 5 || line->dataBits > 8 || line->parity < 0
        || line->parity > Termios2ParitySpace)
        return EINVAL;

    termios2 t{};
    if (int error = ioctlError(fd, TCGETS2, &t))
        return error;

    // What cfmakeraw clears, plus every flag we set below, so that a switch from one parity
    // or flow control to another leaves nothing of the old one behind.
    t.c_iflag &= ~(IGNBRK | BRKINT | IGNPAR | PARMRK | INPCK | ISTRIP | INLCR | IGNCR | ICRNL
                   | IUCLC | IXON | IXANY | IXOFF | IMAXBEL | IUTF8);
    t.c_oflag &= ~OPOST;
    t.c_lflag &= ~(ISIG | ICANON | XCASE | ECHO | ECHOE | ECHOK | ECHONL | ECHOCTL | ECHOPRT
                   | ECHOKE | IEXTEN | TOSTOP);
    t.c_cflag &= ~(CBAUD | CIBAUD | CSIZE | CSTOPB | PARENB | PARODD | CMSPAR | CRTSCTS);

    // Input rate bits left at 0 mean "same as output".
    t.c_cflag |= CLOCAL | CREAD | BOTHER;
    t.c_ispeed = t.c_ospeed = line->baud;

    unsigned cflag = 0, iflag = 0;
    termios2LineFlags(line, &cflag, &iflag);
    t.c_cflag |= cflag;
    t.c_iflag |= iflag;

    t.c_cc[VSTART] = line->xonChar;
    t.c_cc[VSTOP] = line->xoffChar;
    t.c_cc[VMIN] = 1; // with O_NONBLOCK: no data is EAGAIN, a hang-up reads 0
    t.c_cc[VTIME] = 0;

    return ioctlError(fd, TCSETS2, &t);
}

int termios2Speeds(int fd, unsigned *outputBaud, unsigned *inputBaud)
{
    termios2 t{};
    if (int error = ioctlError(fd, TCGETS2, &t))
        return error;
    *outputBaud = t.c_ospeed;
    *inputBaud = t.c_ispeed;
    return 0;
}
