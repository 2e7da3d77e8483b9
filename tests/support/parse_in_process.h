// The command-line parser run in process, as main runs it, with everything it
// prints captured.
#ifndef PINPULSE_PARSE_IN_PROCESS_H
#define PINPULSE_PARSE_IN_PROCESS_H

#include "pin_action.h"

#include <string>
#include <vector>

struct parsed {
    pin_settings settings;
    std::string out;    // what parse_options printed
    std::string err;    // what the parser complained
    std::string report; // what report_leftovers printed
};

// args are the arguments after the program name. Runs on a private copy
// (getopt permutes them) with the parser's global position reset.
parsed parse(std::vector<std::string> args);

#endif
