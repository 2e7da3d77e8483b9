// libFuzzer target for the command line: the input bytes, split on NUL, are
// the arguments after the program name. The real parse_options and
// report_leftovers run on them; their results are checked against a model
// of the option grammar written from the documented GNU getopt_long rules
// (permuting order, "--", abbreviations, "=" forms, short clusters), with
// its own number conversion.
#include "command_line.h"
#include "parse_in_process.h"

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

// p, v, m or d with its value.
void apply_value(model_result &m, char letter, const char *argument)
{
    const int32_t number = model_number(argument);
    if (letter == 'p')
        m.settings.pin = number;
    else if (letter == 'v')
        m.settings.value = number == 1;
    else if (letter == 'm')
        m.settings.mode = number;
    else
        m.settings.delay = number;
}

// h, ? or i.
void apply_flag(model_result &m, char letter)
{
    if (letter == 'i')
        m.settings.invert = true;
    else
        ++m.helps;
}

bool takes_argument(char letter)
{
    return letter == 'p' || letter == 'v' || letter == 'm' || letter == 'd';
}

// "--name", "--name=value" or "--name value", with any unique prefix of a
// name; next is the index of the argument after this one, and moves past a
// value taken from there.
void model_long_option(model_result &m, const std::vector<std::string> &args, size_t &next)
{
    static const char *const names[] = {"pin", "value", "mode", "delay", "help", "invert"};
    static const char letters[] = {'p', 'v', 'm', 'd', 'h', 'i'};
    const std::string &arg = args[next - 1];
    const size_t equals = arg.find('=');
    const std::string name =
        arg.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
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
        return;
    }
    const char letter = letters[found];
    if (!takes_argument(letter)) {
        if (equals != std::string::npos)
            ++m.helps; // an argument it does not take
        else
            apply_flag(m, letter);
    } else if (equals != std::string::npos) {
        apply_value(m, letter, arg.c_str() + equals + 1);
    } else if (next < args.size()) {
        apply_value(m, letter, args[next++].c_str());
    } else {
        ++m.helps; // missing argument
    }
}

// "-abc": letters until one that takes a value, which is the rest of the
// cluster or else the next argument.
void model_short_options(model_result &m, const std::vector<std::string> &args, size_t &next)
{
    const std::string &arg = args[next - 1];
    for (size_t j = 1; j < arg.size(); ++j) {
        const char c = arg[j];
        if (strchr("?hipvmd", c) == nullptr) {
            ++m.helps; // unknown option
            continue;
        }
        if (!takes_argument(c)) {
            apply_flag(m, c);
            continue;
        }
        const char *value = nullptr;
        if (j + 1 < arg.size())
            value = arg.c_str() + j + 1;
        else if (next < args.size())
            value = args[next++].c_str();
        if (value != nullptr)
            apply_value(m, c, value);
        else
            ++m.helps; // missing argument
        return;
    }
}

// Permuting order: options are taken wherever they stand, everything else is
// stray, in order; "--" makes the rest stray.
model_result model(const std::vector<std::string> &args)
{
    model_result m;
    size_t next = 0;
    while (next < args.size()) {
        const std::string &arg = args[next++];
        if (arg == "--") {
            m.strays.insert(m.strays.end(), args.begin() + static_cast<long>(next), args.end());
            break;
        }
        if (arg.size() < 2 || arg[0] != '-')
            m.strays.push_back(arg);
        else if (arg[1] == '-')
            model_long_option(m, args, next);
        else
            model_short_options(m, args, next);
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

    const parsed p = parse(args);
    const pin_settings &settings = p.settings;
    const std::string printed = p.out + p.report;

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
