/*
 * Passes the command line on and returns its result as exit status.
 */
#include "app/run.h"

int main(int argc, char** argv) {
  return quindle::run(argc, argv);
}
