#include "run_tool.h"

#include <fcntl.h>
#include <ftw.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>

std::vector<std::string> tool_run::calls() const
{
    std::vector<std::string> result;
    for (const traced_call &c : trace)
        result.push_back(c.call);
    return result;
}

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

namespace {

void remove_tree(const std::string &dir)
{
    const auto remove_entry = [](const char *path, const struct stat *, int, struct FTW *) {
        return remove(path);
    };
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
        atexit([] {
            if (getpid() != owner)
                return; // a forked child exiting: the directories are not its own
            for (const std::string &d : dirs)
                remove_tree(d);
        });
    }
    const char *base = getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/pinpulse-test.XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        perror("mkdtemp");
        abort();
    }
    dirs.push_back(pattern);
    return pattern;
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
        if (!(fields >> tag >> ns) || tag != "pinsim")
            continue;
        std::string rest;
        std::getline(fields, rest);
        calls.push_back({ns, rest.substr(rest.find_first_not_of(' '))});
    }
    return calls;
}

} // namespace

tool_run run_tool(const std::string &binary, const std::vector<std::string> &args,
                  const std::vector<std::string> &env)
{
    const std::string dir = scratch_dir();
    const std::string out_path = dir + "/out", err_path = dir + "/err";
    std::string trace_path = dir + "/trace";

    // The parent's own simulator settings must not leak into the run.
    std::vector<std::string> env_strings;
    for (char **e = environ; *e != nullptr; ++e)
        if (strncmp(*e, "PINPULSE_SIM_", 13) != 0)
            env_strings.push_back(*e);
    bool trace_chosen = false;
    for (const std::string &e : env) {
        if (e == "PINPULSE_SIM_TRACE") { // asked to leave it unset
            trace_chosen = true;
            trace_path.clear();
            continue;
        }
        env_strings.push_back(e);
        if (e.rfind("PINPULSE_SIM_TRACE=", 0) == 0) {
            trace_chosen = true;
            trace_path = e.substr(19);
        }
    }
    if (!trace_chosen)
        env_strings.push_back("PINPULSE_SIM_TRACE=" + trace_path);

    std::vector<std::string> argv_strings = tool_command(binary, args);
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
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    pid_t pid = 0;
    tool_run run;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        run.err = "posix_spawn " + binary + ": " + strerror(spawned);
        return run;
    }
    int status = 0;
    struct rusage usage {};
    wait4(pid, &status, 0, &usage);
    run.max_rss_kib = usage.ru_maxrss;
    if (WIFEXITED(status))
        run.status = WEXITSTATUS(status);
    run.out = read_file(out_path);
    run.err = read_file(err_path);
    run.trace_text = trace_path.empty() ? run.err : read_file(trace_path);
    run.trace = parse_trace(run.trace_text);
    return run;
}
