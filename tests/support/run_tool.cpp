/*
 * Starts the tool as a child process with a controlled environment, streams and signals, and
 * gathers what it leaves. start_tool directs output and trace into a fresh scratch directory or a
 * pipe, and finish_tool waits for the exit and reads them back; run_tool does both in one go.
 * Between the two, a test may use sleeps_in, read_output and signal_tool on the live run. Scratch
 * directories last until the test process exits.
 */
#include "run_tool.h"

#include <fcntl.h>
#include <ftw.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

std::vector<std::string> tool_run::calls() const
{
    std::vector<std::string> result;
    for (const traced_call &c : trace)
        result.push_back(c.call);
    return result;
}

// The emulator setting is split at white space, each word its own argument: "emu -x" gives {"emu",
// "-x", binary, args...}, so no word of it can contain a space.
std::vector<std::string> tool_command(const std::string &binary,
                                      const std::vector<std::string> &args)
{
    std::vector<std::string> command;
#ifdef PINPULSE_TOOL_EMULATOR
    std::istringstream words(PINPULSE_TOOL_EMULATOR);
    for (std::string word; words >> word;)
        command.push_back(word);
#endif
    command.push_back(binary);
    command.insert(command.end(), args.begin(), args.end());
    return command;
}

// A file that cannot be opened reads as empty text, just like an empty one.
std::string read_file(const std::string &path)
{
    std::string text;
    FILE *f = fopen(path.c_str(), "rb");
    if (f == nullptr)
        return text;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        text.append(buf, n);
    fclose(f);
    return text;
}

// Looks up to 60000 times, about a millisecond apart, for the process to be asleep in a kernel
// function whose name contains where. False means it has gone, is a zombie, or never got there in
// that time.
bool sleeps_in(pid_t pid, const std::string &where)
{
    const std::string proc = "/proc/" + std::to_string(pid);
    for (int ms = 0; ms < 60000; ++ms) {
        const std::string stat = read_file(proc + "/stat");
        // The state letter follows the command name, which stands in parentheses and may hold ") "
        // itself, so the last match counts: "12 (a) b) S 1" gives 'S'.
        const size_t state = stat.rfind(") ");
        if (state == std::string::npos || state + 2 >= stat.size() || stat[state + 2] == 'Z')
            return false;
        const std::string wchan = read_file(proc + "/wchan");
        // A kernel that does not tell the function gives "0" or nothing; being asleep then has to
        // be enough.
        if (stat[state + 2] == 'S' &&
            (wchan.find(where) != std::string::npos || wchan == "0" || wchan.empty()))
            return true;
        usleep(1000);
    }
    return false;
}

namespace {

void remove_tree(const std::string &dir)
{
    const auto remove_entry = [](const char *path, const struct stat *, int, struct FTW *) {
        return remove(path);
    };
    // FTW_DEPTH visits a directory after its contents, since remove needs it empty. FTW_PHYS
    // removes a symbolic link itself and leaves what it points to alone.
    if (nftw(dir.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS) != 0)
        fprintf(stderr, "could not remove %s\n", dir.c_str());
}

} // namespace

std::string scratch_dir()
{
    static std::vector<std::string> dirs;
    static pid_t owner = 0;
    if (owner == 0) {
        owner = getpid();
        // Registered after dirs is constructed, so it runs before dirs is destroyed. A process
        // that ends by abort or _exit skips it and leaves its directories behind.
        atexit([] {
            if (getpid() != owner)
                return; // a forked child exiting: the directories are not its own
            for (const std::string &d : dirs)
                remove_tree(d);
        });
    }
    const char *base = getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/pinpulse-test.XXXXXX";
    // mkdtemp replaces the X's in place, so pattern holds the directory's real name from here on.
    if (mkdtemp(pattern.data()) == nullptr) {
        perror("mkdtemp");
        abort();
    }
    dirs.push_back(pattern);
    return pattern;
}

namespace {

// Adds read permission for group and others, and execute only where the owner has it, which keeps
// directories searchable: 0700 becomes 0755, 0600 becomes 0644.
void open_to_every_user(const std::filesystem::path &path, std::error_code &error)
{
    namespace fs = std::filesystem;
    const fs::perms owner = fs::status(path, error).permissions();
    fs::perms added = fs::perms::group_read | fs::perms::others_read;
    if ((owner & fs::perms::owner_exec) != fs::perms::none)
        added |= fs::perms::group_exec | fs::perms::others_exec;
    if (!error)
        fs::permissions(path, added, fs::perm_options::add, error);
}

} // namespace

void copy_for_every_user(const std::string &from, const std::string &to)
{
    namespace fs = std::filesystem;
    std::error_code error;
    fs::copy(from, to, fs::copy_options::recursive, error);
    // The iterator below visits only what lies under the top directory, so the top, or a single
    // copied file, is opened here.
    if (!error)
        open_to_every_user(to, error);
    if (!error && fs::is_directory(to))
        for (fs::recursive_directory_iterator at(to, error), end; !error && at != end;
             at.increment(error))
            open_to_every_user(at->path(), error);
    if (error) {
        fprintf(stderr, "cannot copy '%s' to '%s': %s\n", from.c_str(), to.c_str(),
                error.message().c_str());
        abort();
    }
}

namespace {

std::vector<traced_call> parse_trace(const std::string &text)
{
    std::vector<traced_call> calls;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string tag;
        long long ns = 0;
        // Lines of another form are passed over, as the text may be the tool's whole standard
        // error. "pinsim 1200 abc 7" gives {1200, "abc 7"}.
        if (!(fields >> tag >> ns) || tag != "pinsim")
            continue;
        std::string rest;
        std::getline(fields, rest);
        calls.push_back({ns, rest.substr(rest.find_first_not_of(' '))});
    }
    return calls;
}

} // namespace

// A failed spawn is reported by pid -1, which finish_tool understands. Otherwise the child must be
// collected with finish_tool, which also closes out_pipe.
started_tool start_tool(const std::string &binary, const std::vector<std::string> &args,
                        const tool_start &how)
{
    started_tool run;
    const std::string dir = scratch_dir();
    run.out_path = dir + "/out";
    run.err_path = dir + "/err";
    run.trace_path = dir + "/trace";

    // The parent's own simulator settings must not leak into the run, and
    // the caller's entries take the place of the parent's of the same name.
    const auto given = [&how](const char *entry) {
        // The comparison includes the '=', so a caller's "TMPDIR=/x" replaces the parent's TMPDIR
        // but not its TMP.
        const char *end = strchr(entry, '=');
        const size_t length = end != nullptr ? static_cast<size_t>(end - entry) + 1 : strlen(entry);
        return std::any_of(how.env.begin(), how.env.end(), [&](const std::string &e) {
            return e.compare(0, length, entry, length) == 0;
        });
    };
    std::vector<std::string> env_strings;
    for (char **e = environ; *e != nullptr; ++e)
        if (strncmp(*e, "PINPULSE_SIM_", 13) != 0 && !given(*e))
            env_strings.push_back(*e);
    bool trace_chosen = false;
    for (const std::string &e : how.env) {
        // The bare name is not passed on; the empty trace_path makes finish_tool look for the
        // trace in standard error.
        if (e == "PINPULSE_SIM_TRACE") { // asked to leave it unset
            trace_chosen = true;
            run.trace_path.clear();
            continue;
        }
        env_strings.push_back(e);
        if (e.rfind("PINPULSE_SIM_TRACE=", 0) == 0) {
            trace_chosen = true;
            // 19 is the length of "PINPULSE_SIM_TRACE=", so the path after it remains.
            run.trace_path = e.substr(19);
        }
    }
    if (!trace_chosen)
        env_strings.push_back("PINPULSE_SIM_TRACE=" + run.trace_path);

    std::vector<std::string> argv_strings = how.prefix;
    const std::vector<std::string> command = tool_command(binary, args);
    argv_strings.insert(argv_strings.end(), command.begin(), command.end());
    // These arrays point into the strings above, which must neither grow nor go away before the
    // spawn.
    std::vector<char *> argv, envp;
    for (std::string &a : argv_strings)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    for (std::string &e : env_strings)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    std::vector<int> write_ends; // closed here once the run holds them
    // Returns the read end of a pipe for stream_to::pipe, else -1.
    const auto direct = [&](int fd, stream_to where, const std::string &path) {
        int pipe_fds[2] = {-1, -1};
        switch (where) {
        case stream_to::file:
            posix_spawn_file_actions_addopen(&actions, fd, path.c_str(),
                                             O_WRONLY | O_CREAT | O_TRUNC, 0644);
            break;
        case stream_to::pipe:
        case stream_to::broken_pipe:
            // Close-on-exec keeps the original descriptors out of the run and other programs
            // started meanwhile; the copy that dup2 makes at fd stays open.
            if (pipe2(pipe_fds, O_CLOEXEC) != 0)
                abort();
            posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], fd);
            write_ends.push_back(pipe_fds[1]);
            if (where == stream_to::broken_pipe) {
                close(pipe_fds[0]); // the reader is gone before the run starts
                pipe_fds[0] = -1;
            }
            break;
        case stream_to::closed:
            posix_spawn_file_actions_addclose(&actions, fd);
            break;
        case stream_to::full:
            posix_spawn_file_actions_addopen(&actions, fd, "/dev/full", O_WRONLY, 0);
            break;
        }
        return pipe_fds[0];
    };
    run.out_pipe = direct(1, how.out, run.out_path);
    if (how.err == stream_to::pipe)
        abort(); // standard error is read from its file only
    direct(2, how.err, run.err_path);

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Every signal at its default, 32 and 33 included: glibc's sigfillset
    // leaves those out, and its posix_spawn then starts the run with them
    // ignored.
    sigset_t defaults, none;
    memset(&defaults, 0xff, sizeof defaults);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    // The mask would otherwise be inherited, and a signal blocked in the test would stay blocked
    // in the run.
    posix_spawnattr_setsigmask(&attributes, &none);
    short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
    if (how.own_process_group)
        flags |= POSIX_SPAWN_SETPGROUP; // group 0: a new one, led by the run
    posix_spawnattr_setflags(&attributes, flags);

    const int spawned =
        posix_spawnp(&run.pid, argv[0], &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // While this process held a write end, reading the pipe would never meet its end.
    for (int fd : write_ends)
        close(fd);
    if (spawned != 0) {
        fprintf(stderr, "posix_spawn %s: %s\n", argv[0], strerror(spawned));
        run.pid = -1;
    }
    return run;
}

// Returns once at least size bytes have come, the pipe ends or the time is up. The result can be
// longer than size, since each read takes whatever is there, up to 4096 bytes.
std::string read_output(const started_tool &run, size_t size, int timeout_ms)
{
    std::string got;
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    // One deadline for the whole call, on a clock that setting the system time does not move.
    const int64_t give_up = now.tv_sec * 1000LL + now.tv_nsec / 1000000 + timeout_ms;
    while (got.size() < size) {
        clock_gettime(CLOCK_MONOTONIC, &now);
        const int64_t left = give_up - (now.tv_sec * 1000LL + now.tv_nsec / 1000000);
        if (left <= 0)
            break;
        pollfd p{run.out_pipe, POLLIN, 0};
        // A timeout or an interrupting signal goes back to the deadline check rather than ending
        // the read.
        if (poll(&p, 1, static_cast<int>(left)) <= 0)
            continue;
        char buf[4096];
        const ssize_t n = read(run.out_pipe, buf, sizeof buf);
        if (n <= 0)
            break;
        got.append(buf, static_cast<size_t>(n));
    }
    return got;
}

// Waits without a time limit, so a run that does not end by itself needs signal_tool first. With a
// pipe, out holds only what read_output has not already taken.
tool_run finish_tool(started_tool &run)
{
    tool_run result;
    if (run.pid == -1) {
        result.err = "the run did not start";
        return result;
    }
    int status = 0;
    waitpid(run.pid, &status, 0);
    if (WIFEXITED(status))
        result.status = WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        result.signal = WTERMSIG(status);
    if (run.out_pipe != -1) {
        // The time limit matters when a process the run left behind still holds the write end: the
        // pipe then does not end with the run.
        result.out = read_output(run, SIZE_MAX, 1000);
        close(run.out_pipe);
        run.out_pipe = -1;
    } else {
        result.out = read_file(run.out_path);
    }
    result.err = read_file(run.err_path);
    // Only a file holds the trace afterwards: reading a FIFO or a device
    // (/dev/full reads as endless zeros) would block or never end.
    struct stat target {};
    if (run.trace_path.empty())
        result.trace_text = result.err;
    else if (stat(run.trace_path.c_str(), &target) == 0 && S_ISREG(target.st_mode))
        result.trace_text = read_file(run.trace_path);
    result.trace = parse_trace(result.trace_text);
    return result;
}

// The check matters because kill takes -1 as every process it may signal and 0 as the caller's own
// group. Call it before finish_tool: once the child is collected, its number may belong to another
// process.
void signal_tool(const started_tool &run, int signal_number)
{
    if (run.pid > 0)
        kill(run.pid, signal_number);
}

tool_run run_tool(const std::string &binary, const std::vector<std::string> &args,
                  const std::vector<std::string> &env)
{
    tool_start how;
    how.env = env;
    started_tool run = start_tool(binary, args, how);
    return finish_tool(run);
}
