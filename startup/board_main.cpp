/*
 * Hands the command line to UpdaterMain and returns its status.
 */
#include "startup/updater_main.h"

int main(int argc, char** argv) {
    return UpdaterMain(argc, argv);
}
