// The program's entry, shared by the board build and the simulated player.
#pragma once

int UpdaterMain(int argc, char** argv);
