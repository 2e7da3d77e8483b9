#include "command_line.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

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
            printf("?? getopt returned character code 0%o ??\n", static_cast<unsigned>(code));
            break;
        }
    }
}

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

void report_leftovers(int argc, char *argv[])
{
    if (optind >= argc)
        return;
    printf("non-option ARGV-elements: ");
    while (optind < argc)
        printf("%s ", argv[optind++]);
    putchar('\n');
}
