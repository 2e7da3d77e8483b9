// Runs a program as a process, the way a shell script would (a name without
// a slash is looked up in PATH), and collects what it leaves behind.
#ifndef PINPULSE_RUN_TOOL_H
#define PINPULSE_RUN_TOOL_H

#include <stdint.h>
#include <sys/types.h>

#include <string>
#include <vector>

struct traced_call {
    int64_t ns;
    std::string call; // e.g. "digitalWrite 7 1"
};

struct tool_run {
    int status = -1; // exit status, or -1 when it did not exit normally
    int signal = 0;  // the signal that ended it, if one did
    std::string out;
    std::string err;
    std::string trace_text;
    std::vector<traced_call> trace;
    std::vector<std::string> calls() const; // the trace without stamps
};

// env: extra NAME=VALUE entries. Unless the caller sets PINPULSE_SIM_TRACE,
// the trace goes to a private file that is read back into trace; the bare
// entry "PINPULSE_SIM_TRACE" leaves it unset, and the trace is read from err.
// The run starts as from a shell, whatever the test process inherited: the
// signals a run may meet at their default action, none blocked.
tool_run run_tool(const std::string &binary, const std::vector<std::string> &args,
                  const std::vector<std::string> &env = {});

// Where a started run's standard output or error goes: a private file that
// is read back, a pipe the test reads (standard output only), a pipe whose
// reader has gone, a descriptor the caller closed, or a full disk.
enum class stream_to { file, pipe, broken_pipe, closed, full };

struct tool_start {
    std::vector<std::string> env;    // as for run_tool
    std::vector<std::string> prefix; // a command the run goes under: {"timeout", "0.5"}
    stream_to out = stream_to::file;
    stream_to err = stream_to::file;
    bool own_process_group = false; // so that a stop signal is not discarded
};

struct started_tool {
    pid_t pid = -1;
    int out_pipe = -1; // stream_to::pipe: the read end
    std::string out_path, err_path, trace_path;
};

// Starts a run and returns at once; finish_tool waits for it to end.
started_tool start_tool(const std::string &binary, const std::vector<std::string> &args,
                        const tool_start &how);

// Reads the run's standard output pipe until it holds size bytes or
// timeout_ms have passed; returns what arrived.
std::string read_output(const started_tool &run, size_t size, int timeout_ms);

tool_run finish_tool(started_tool &run);

// Sends signal_number to a started run; nothing to a run that did not start,
// whose pid of -1 would have kill(2) signal every process there is.
void signal_tool(const started_tool &run, int signal_number);

// The argument vector that runs binary with args: in a cross build, under
// the emulator the build names (PINPULSE_TOOL_EMULATOR), since a process
// that is itself emulated cannot start a foreign binary directly.
std::vector<std::string> tool_command(const std::string &binary,
                                      const std::vector<std::string> &args);

std::string read_file(const std::string &path);

// Returns once process pid sleeps in the kernel function whose name holds
// where ("nanosleep", "lock"), as /proc/PID/stat (state S) and
// /proc/PID/wchan say, or in any sleep where the kernel names no function:
// how a test knows a process has reached a wait, without a pause that a
// busy machine could outlast. Polls each millisecond for up to a minute;
// false if the process ended first, or never slept so.
bool sleeps_in(pid_t pid, const std::string &where);

// A fresh directory, removed with its files at exit of the test process.
std::string scratch_dir();

// Copies from (a file, or a directory with all it holds) to to, readable by
// every user, and runnable or searchable by every user where its owner may
// run or search it: what a test's second user (nobody) reads or runs cannot
// stay in the source or build tree, which may lie in a directory closed to
// other users (a clone in /root). The directory that holds to must be made
// reachable too.
void copy_for_every_user(const std::string &from, const std::string &to);

#endif
