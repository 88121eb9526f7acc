/*
 * Passes the command line to RunApplication, which does not return.
 */
#include "Startup.h"

int main(int argc, char* argv[]) {
  RunApplication(argc, argv);
}
