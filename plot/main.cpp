#include "PlotMain.h"

int main(int argc, char **argv)
{
    return Plot::plotMain(argc, argv);
}
