// The VextralMoro executable. It takes no arguments of its own.
#include "application.h"

int main(int argc, char** argv) { return RunApplication(argc, argv, LaunchOptions()); }
