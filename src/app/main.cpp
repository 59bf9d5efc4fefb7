/*
 * Hands the command line to run_app, which never returns.
 */
#include "app/run_app.h"

int main(int argc, char** argv) { tq::run_app(argc, argv); }
