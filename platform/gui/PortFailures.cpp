#include "PortFailures.h"

#include "Application.h"
#include "ComPort.h"

void showPortFailures(TComPort &port)
{
    port.OnFailure = [](TComPort *, const std::exception &error) {
        if (Application)
            Application->ShowException(error);
    };
}
