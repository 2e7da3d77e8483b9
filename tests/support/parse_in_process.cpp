/*
 * Runs the option parser and then the leftovers report inside the test process while stdout and
 * stderr point at memory streams, and splits the captured text by which call printed it.
 */
#include "parse_in_process.h"

#include "command_line.h"

#include <stdio.h>
#include <stdlib.h>

parsed parse(std::vector<std::string> args)
{
    args.insert(args.begin(), "pinpulse");
    std::vector<char *> argv;
    argv.reserve(args.size() + 1);
    for (std::string &arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    const int argc = static_cast<int>(args.size());

    char *out = nullptr, *err = nullptr;
    size_t out_size = 0, err_size = 0;
    FILE *const real_stdout = stdout, *const real_stderr = stderr;
    stdout = open_memstream(&out, &out_size);
    stderr = open_memstream(&err, &err_size);

    parsed result;
    // Zero, not 1, makes glibc's getopt forget its place from an earlier parse.
    optind = 0;
    parse_options(argc, argv.data(), result.settings);
    // A memory stream updates out_size only when flushed or closed.
    fflush(stdout);
    const size_t parse_size = out_size;
    report_leftovers(argc, argv.data());

    fclose(stdout);
    fclose(stderr);
    stdout = real_stdout;
    stderr = real_stderr;
    const std::string printed(out, out_size);
    result.out = printed.substr(0, parse_size);
    result.report = printed.substr(parse_size);
    result.err.assign(err, err_size);
    free(out);
    free(err);
    return result;
}
