// libFuzzer target for the command line: the input bytes, split on NUL, are
// the arguments after the program name. The real parse_options and
// report_leftovers run on them; their results are checked against a model
// of the option grammar written from the documented GNU getopt_long rules
// (permuting order, "--", abbreviations, "=" forms, short clusters), with
// its own number conversion.
#include "command_line.h"

#include <limits.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

namespace {

// Leading white space, one sign, decimal digits; saturates at 32 bits.
int32_t model_number(const char *text)
{
    while (*text == ' ' || (*text >= '\t' && *text <= '\r'))
        ++text;
    bool negative = false;
    if (*text == '+' || *text == '-')
        negative = *text++ == '-';
    int64_t magnitude = 0;
    for (; *text >= '0' && *text <= '9'; ++text)
        if (magnitude <= INT64_C(1) << 32)
            magnitude = magnitude * 10 + (*text - '0');
    const int64_t value = negative ? -magnitude : magnitude;
    if (value > INT32_MAX)
        return INT32_MAX;
    if (value < INT32_MIN)
        return INT32_MIN;
    return static_cast<int32_t>(value);
}

struct model_result {
    pin_settings settings;
    int helps = 0; // help options and parser complaints
    std::vector<std::string> strays;
};

void apply(model_result &m, char letter, const char *argument)
{
    switch (letter) {
    case 'p':
        m.settings.pin = model_number(argument);
        break;
    case 'v':
        m.settings.value = model_number(argument) == 1;
        break;
    case 'm':
        m.settings.mode = model_number(argument);
        break;
    case 'd':
        m.settings.delay = model_number(argument);
        break;
    case 'i':
        m.settings.invert = true;
        break;
    default: // 'h', '?', or a complaint
        ++m.helps;
        break;
    }
}

bool takes_argument(char letter)
{
    return letter == 'p' || letter == 'v' || letter == 'm' || letter == 'd';
}

model_result model(const std::vector<std::string> &args)
{
    static const char *const names[] = {"pin", "value", "mode", "delay", "help", "invert"};
    static const char letters[] = {'p', 'v', 'm', 'd', 'h', 'i'};
    model_result m;
    size_t i = 0;
    while (i < args.size()) {
        const std::string &arg = args[i++];
        if (arg == "--") {
            m.strays.insert(m.strays.end(), args.begin() + static_cast<long>(i), args.end());
            break;
        }
        if (arg.size() < 2 || arg[0] != '-') {
            m.strays.push_back(arg);
            continue;
        }
        if (arg[1] == '-') {
            const size_t equals = arg.find('=');
            const std::string name = arg.substr(2, equals == std::string::npos ? std::string::npos
                                                                               : equals - 2);
            int found = -1, matches = 0;
            for (int o = 0; o < 6; ++o) {
                if (name == names[o]) {
                    found = o;
                    matches = 1;
                    break;
                }
                if (strncmp(names[o], name.c_str(), name.size()) == 0) {
                    found = o;
                    ++matches;
                }
            }
            if (matches != 1) { // unknown or ambiguous
                ++m.helps;
                continue;
            }
            const char letter = letters[found];
            if (!takes_argument(letter)) {
                if (equals != std::string::npos)
                    ++m.helps; // an argument it does not take
                else
                    apply(m, letter, nullptr);
            } else if (equals != std::string::npos) {
                apply(m, letter, arg.c_str() + equals + 1);
            } else if (i < args.size()) {
                apply(m, letter, args[i++].c_str());
            } else {
                ++m.helps; // missing argument
            }
            continue;
        }
        for (size_t j = 1; j < arg.size(); ++j) {
            const char c = arg[j];
            if (strchr("?hipvmd", c) == nullptr || c == '\0') {
                ++m.helps; // unknown option
            } else if (!takes_argument(c)) {
                apply(m, c, nullptr);
            } else if (j + 1 < arg.size()) {
                apply(m, c, arg.c_str() + j + 1);
                break;
            } else if (i < args.size()) {
                apply(m, c, args[i++].c_str());
                break;
            } else {
                ++m.helps; // missing argument
            }
        }
    }
    return m;
}

std::string capture_help()
{
    char *text = nullptr;
    size_t size = 0;
    FILE *const real = stdout;
    stdout = open_memstream(&text, &size);
    print_help();
    fclose(stdout);
    stdout = real;
    std::string help(text, size);
    free(text);
    return help;
}

void fail(const char *what)
{
    fprintf(stderr, "parse_options_fuzz: %s\n", what);
    abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const std::string help = capture_help();

    std::vector<std::string> args;
    size_t start = 0;
    for (size_t at = 0; at <= size; ++at) {
        if (at == size || data[at] == 0) {
            if (at > start || at < size)
                args.emplace_back(reinterpret_cast<const char *>(data) + start, at - start);
            start = at + 1;
        }
    }

    std::vector<std::string> storage{"pinpulse"};
    storage.insert(storage.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (std::string &s : storage)
        argv.push_back(&s[0]);
    argv.push_back(nullptr);
    const int argc = static_cast<int>(storage.size());

    char *out = nullptr, *err = nullptr;
    size_t out_size = 0, err_size = 0;
    FILE *const real_stdout = stdout, *const real_stderr = stderr;
    stdout = open_memstream(&out, &out_size);
    stderr = open_memstream(&err, &err_size);
    pin_settings settings;
    optind = 0; // a fresh parse: getopt keeps its position across calls
    parse_options(argc, argv.data(), settings);
    report_leftovers(argc, argv.data());
    fclose(stdout);
    fclose(stderr);
    stdout = real_stdout;
    stderr = real_stderr;
    const std::string printed(out, out_size);
    free(out);
    free(err);

    const model_result m = model(args);
    if (settings.pin != m.settings.pin)
        fail("pin differs from the last --pin");
    if (settings.mode != m.settings.mode)
        fail("mode differs from the last --mode");
    if (settings.delay != m.settings.delay)
        fail("delay differs from the last --delay");
    if (settings.value != m.settings.value)
        fail("value differs from the last --value");
    if (settings.invert != m.settings.invert)
        fail("invert differs");
    std::string expected;
    for (int h = 0; h < m.helps; ++h)
        expected += help;
    if (!m.strays.empty()) {
        expected += "non-option ARGV-elements: ";
        for (const std::string &s : m.strays)
            expected += s + " ";
        expected += "\n";
    }
    if (printed != expected)
        fail("output differs: wrong help count or stray arguments");
    return 0;
}
