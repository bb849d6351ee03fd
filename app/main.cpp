/*
 * Builds the FOX application, creates the Quarnel main window and runs its event loop.
 */
#include <cstdio>

#include "Quarnel.h"

int main(int argc, char* argv[])
{
    setvbuf(stdout, nullptr, _IONBF, 0);
    FXApp application("Kestrane Dongle install tool", QUARNEL_VENDOR);
    application.init(argc, argv, true);
    new Quarnel(&application);
    application.create();
    return application.run();
}
