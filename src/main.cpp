#include <stdio.h>

#include "command_line.h"
#include "pin_action.h"

int main(int argc, char *argv[])
{
    if (!setup_gpio())
        return 1;

    pin_settings settings;
    parse_options(argc, argv, settings);
    report_leftovers(argc, argv);

    // Standard output to a pipe or file is fully buffered. Hand it over now,
    // before the pin is touched: a pulse can last minutes, and a run killed
    // during it must not lose what it has already printed.
    fflush(stdout);

    run_pin_action(settings);
    return 0;
}
