// Runs a program as a process, the way a shell script would (a name without
// a slash is looked up in PATH), and collects what it leaves behind.
#ifndef PINPULSE_RUN_TOOL_H
#define PINPULSE_RUN_TOOL_H

#include <stdint.h>

#include <string>
#include <vector>

struct traced_call {
    int64_t ns;
    std::string call; // e.g. "digitalWrite 7 1"
};

struct tool_run {
    int status = -1;      // exit status, or -1 when it did not exit normally
    long max_rss_kib = 0; // peak resident memory
    std::string out;
    std::string err;
    std::string trace_text;
    std::vector<traced_call> trace;
    std::vector<std::string> calls() const; // the trace without stamps
};

// env: extra NAME=VALUE entries. Unless the caller sets PINPULSE_SIM_TRACE,
// the trace goes to a private file that is read back into trace; the bare
// entry "PINPULSE_SIM_TRACE" leaves it unset, and the trace is read from err.
tool_run run_tool(const std::string &binary, const std::vector<std::string> &args,
                  const std::vector<std::string> &env = {});

// The argument vector that runs binary with args: in a cross build, under
// the emulator the build names (PINPULSE_TOOL_EMULATOR), since a process
// that is itself emulated cannot start a foreign binary directly.
std::vector<std::string> tool_command(const std::string &binary,
                                      const std::vector<std::string> &args);

std::string read_file(const std::string &path);

// A fresh directory, removed with its files at exit of the test process.
std::string scratch_dir();

#endif
