// A table row's test name from the command line it runs, so that ctest's
// list says what each row tries: its index, which keeps rows apart, then
// each argument as far as a test name can spell it (letters, digits, '_'):
// {"-x", "--pin", "3"} is "7_x_pin_3", {"--pin", "-5"} "8_pin_minus5",
// {"-?"} "3_qmark", {"--", ""} "9_dashdash_empty". A failing row's report
// gives its exact arguments.
#ifndef PINPULSE_ARGS_NAME_H
#define PINPULSE_ARGS_NAME_H

#include <ctype.h>
#include <stddef.h>

#include <string>
#include <vector>

inline std::string args_name(size_t index, const std::vector<std::string> &args)
{
    std::string name = std::to_string(index);
    for (const std::string &arg : args) {
        std::string word;
        bool gap = false;
        for (size_t i = 0; i < arg.size(); ++i) {
            const unsigned char c = static_cast<unsigned char>(arg[i]);
            const bool number_sign =
                (c == '-' || c == '+') && i + 1 < arg.size() &&
                isdigit(static_cast<unsigned char>(arg[i + 1])) != 0 &&
                (i == 0 || isalnum(static_cast<unsigned char>(arg[i - 1])) == 0);
            std::string part;
            if (isalnum(c) != 0)
                part = std::string(1, static_cast<char>(c));
            else if (number_sign)
                part = c == '-' ? "minus" : "plus";
            else if (c == '?')
                part = "qmark";
            if (part.empty()) {
                gap = true;
                continue;
            }
            if (gap && !word.empty())
                word += '_';
            gap = false;
            word += part;
        }
        if (word.empty())
            word = arg.empty() ? "empty" : arg == "-" ? "dash" : arg == "--" ? "dashdash" : "punct";
        name += "_" + word;
    }
    return name;
}

#endif
