#ifndef PINPULSE_HELP_TEXT_H
#define PINPULSE_HELP_TEXT_H

// The help text as a terminal shows it: fourteen lines.
constexpr char help_text[] =
    "Parameter: \n"
    "\n"
    " --pin -> GPIO Pin which you would turn on/of (int | default:0)\n"
    "\n"
    " --mode  | m -> (int)\n"
    "               1: set GPIO output to value\n"
    "               2: set GPIO output to HIGH and after a delay (given parameter) to LOW\n"
    "\n"
    " --value  | v -> Value On/Off, used for mode:0 (int 0-1)\n"
    "\n"
    " --delay  | d -> delay between HIGH and LOW in microseconds, used for mode:1 (int | "
    "default:50000ms)\n"
    "\n"
    " --invert | i -> switch HIGH to LOW and LOW to HIGH\n"
    "\n";

#endif
