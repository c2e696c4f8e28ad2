#include "RecorderMain.h"

int main(int argc, char **argv)
{
    return Recorder::recorderMain(argc, argv);
}
