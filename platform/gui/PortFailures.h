#pragma once

class TComPort;

// Shows the failures the port reports by itself (the device vanishing, a failing receive
// handler) in the application's error box, as any failure of a handler is shown.
void showPortFailures(TComPort &port);
