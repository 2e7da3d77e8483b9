/*
 * The command line of pinpulse: the option table, the parser loop, the help
 * text and the report of arguments that are not options.
 *
 * Everything this file prints, and the options it takes, is the tool's
 * established interface, kept as it has always been: scripts match these
 * bytes and users know these lines. The texts marked "Fixed" below look like
 * mistakes ("turn on/of", "mode:0", "50000ms") and must stay so: a tidied
 * line would break whatever reads it, and the man page says why they read as
 * they do. Tests hold the help text and the report byte for byte.
 */
#include "command_line.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

// Fixed: the six names (each with its own first letter, so any prefix of
// one is unambiguous), whether each takes an argument, and the short letter
// each returns.
const struct option long_options[] = {
    {"pin", required_argument, nullptr, 'p'},
    {"value", required_argument, nullptr, 'v'},
    {"mode", required_argument, nullptr, 'm'},
    {"delay", required_argument, nullptr, 'd'},
    {"help", no_argument, nullptr, 'h'},
    {"invert", no_argument, nullptr, 'i'},
    {nullptr, 0, nullptr, 0},
};

namespace {

// Leading space and a sign are accepted, conversion stops at the first
// non-digit, no digits give 0, and anything past 32 bits saturates. Bad
// input is never refused: "abc" is 0, "1x" is 1.
int32_t number_of(const char *text)
{
    const long number = strtol(text, nullptr, 10);
    if (number > INT32_MAX)
        return INT32_MAX;
    if (number < INT32_MIN)
        return INT32_MIN;
    return static_cast<int32_t>(number);
}

} // namespace

void parse_options(int argc, char *argv[], pin_settings &settings)
{
    for (;;) {
        int option_index = 0;
        // Fixed: "?hip:v:m:d:". '?' is an option of its own (-? prints the
        // help as -h does); no leading ':', so the C library prints its own
        // complaint for an unknown option or a missing argument and returns
        // '?'; no leading '+' or '-', so options and other arguments mix in
        // any order and the others end up from optind on.
        const int code = getopt_long(argc, argv, "?hip:v:m:d:", long_options, &option_index);
        if (code == -1)
            break;
        switch (code) {
        case 'h':
        case '?':
            print_help();
            break;
        case 'p':
            settings.pin = number_of(optarg);
            break;
        case 'v':
            settings.value = number_of(optarg) == 1;
            break;
        case 'm':
            settings.mode = number_of(optarg);
            break;
        case 'd':
            settings.delay = number_of(optarg);
            break;
        case 'i':
            settings.invert = true;
            break;
        default:
            // Fixed: the line the tool has always printed for a code the
            // table does not know.
            printf("?? getopt returned character code 0%o ??\n", static_cast<unsigned>(code));
            break;
        }
    }
}

// Fixed, every byte: eight puts calls, six of whose texts end in "\n" and so
// print an empty line after them; "turn on/of", "mode:0" (the level is
// written in mode 1), "mode:1" (the delay is used in mode 2) and
// "default:50000ms" (the delay counts microseconds) are printed as they
// always were. --help and -p are not named.
void print_help()
{
    puts("Parameter: \n");
    puts(" --pin -> GPIO Pin which you would turn on/of (int | default:0)\n");
    puts(" --mode  | m -> (int)");
    puts("               1: set GPIO output to value");
    puts("               2: set GPIO output to HIGH and after a delay (given parameter) to LOW\n");
    puts(" --value  | v -> Value On/Off, used for mode:0 (int 0-1)\n");
    puts(" --delay  | d -> delay between HIGH and LOW in microseconds, used for mode:1 (int | "
         "default:50000ms)\n");
    puts(" --invert | i -> switch HIGH to LOW and LOW to HIGH\n");
}

// Fixed: "non-option ARGV-elements: ", each argument followed by one
// space, then a newline; nothing when every argument was an option.
void report_leftovers(int argc, char *argv[])
{
    if (optind >= argc)
        return;
    printf("non-option ARGV-elements: ");
    while (optind < argc)
        printf("%s ", argv[optind++]);
    putchar('\n');
}
