#ifndef PINPULSE_COMMAND_LINE_H
#define PINPULSE_COMMAND_LINE_H

#include <getopt.h>

#include "pin_action.h"

extern const struct option long_options[];

// Fills settings from the options, printing the help text for every help
// option or parser complaint met; never ends the run. Non-options are left
// from optind on, for report_leftovers.
void parse_options(int argc, char *argv[], pin_settings &settings);

void print_help();

// Prints the arguments from optind on that were not options, if any.
void report_leftovers(int argc, char *argv[]);

#endif
