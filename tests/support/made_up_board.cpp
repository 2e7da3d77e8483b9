#include "made_up_board.h"

#include "run_tool.h"

#include <wiringPi.h>

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <ostream>

namespace {

// Where the Broadcom SoCs have their GPIO block: BCM2835, BCM2836/7, BCM2711;
// and its bus address, where a tree with an empty soc/ranges puts it.
const uint64_t mem_blocks[] = {0x20200000, 0x3f200000, 0x7e200000, 0xfe200000};
const uint64_t mem_size = 0x100000000;
const size_t block = 4096;

void fail(const std::string &what)
{
    perror(what.c_str());
    abort();
}

void write_pattern(int fd, uint64_t offset, size_t size)
{
    const std::vector<uint32_t> words(size / 4, device_pattern);
    if (pwrite(fd, words.data(), size, static_cast<off_t>(offset)) != static_cast<ssize_t>(size))
        fail("pwrite");
}

void make_device(const std::string &path, size_t size)
{
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0644);
    if (fd < 0)
        fail(path);
    write_pattern(fd, 0, size);
    close(fd);
}

void read_words(const std::string &path, const std::string &name, uint64_t offset, size_t size,
                std::vector<device_word> *out)
{
    const int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0)
        return;
    std::vector<uint32_t> words(size / 4);
    if (pread(fd, words.data(), size, static_cast<off_t>(offset)) == static_cast<ssize_t>(size))
        for (size_t i = 0; i < words.size(); ++i)
            if (words[i] != device_pattern)
                out->push_back({name, offset + 4 * i, words[i]});
    close(fd);
}

// A child's status for "no user here whom modes refuse".
const int refused_skip = 126;

// Whether the capability set lets this process pass file modes
// (CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH), as /proc says: a user that is
// not root may still hold them.
bool passes_file_modes()
{
    FILE *status = fopen("/proc/self/status", "r");
    unsigned long long effective = ~0ULL; // unread: taken as passing
    char line[256];
    while (status != nullptr && fgets(line, sizeof line, status) != nullptr)
        if (strncmp(line, "CapEff:", 7) == 0) {
            effective = strtoull(line + 7, nullptr, 16);
            break;
        }
    if (status != nullptr)
        fclose(status);
    return (effective & (1ULL << 1 | 1ULL << 2)) != 0;
}

// In a child: becomes a user whom a file of mode 0 refuses, or says on
// standard error why it cannot.
bool become_refused()
{
    const uid_t nobody = 65534;
    if (geteuid() == 0 &&
        (setgroups(0, nullptr) != 0 || setgid(nobody) != 0 || setuid(nobody) != 0)) {
        fprintf(stderr, "cannot become nobody: %s", strerror(errno));
        return false;
    }
    if (passes_file_modes()) {
        fprintf(stderr, "this user's capabilities (CapEff in /proc/self/status) pass file modes");
        return false;
    }
    return true;
}

} // namespace

std::string made_up_board(const std::string &tree, unsigned devices, const std::string &at)
{
    std::string root = scratch_dir();
    if (!tree.empty()) {
        const std::string link = root + "/" + at;
        for (size_t slash = root.size() + 1; (slash = link.find('/', slash)) != std::string::npos;
             ++slash)
            if (mkdir(link.substr(0, slash).c_str(), 0755) != 0)
                fail(link.substr(0, slash));
        // A fixture is copied, not linked: a second user may not reach the
        // source tree. A made-up tree is already a scratch directory.
        if (tree[0] != '/')
            copy_for_every_user(std::string(PINPULSE_DEVICE_TREES) + "/" + tree, link);
        else if (symlink(tree.c_str(), link.c_str()) != 0)
            fail(link);
    }
    const std::string dev = root + "/dev";
    if (mkdir(dev.c_str(), 0755) != 0)
        fail(dev);
    for (const window_device &d : window_devices)
        if ((devices & d.bit) != 0)
            make_device(dev + "/" + d.name, d.size);
    if ((devices & mem) != 0) {
        const int fd = open((dev + "/mem").c_str(), O_RDWR | O_CREAT | O_EXCL, 0644);
        if (fd < 0 || ftruncate(fd, static_cast<off_t>(mem_size)) != 0)
            fail(dev + "/mem");
        for (uint64_t address : mem_blocks)
            write_pattern(fd, address, block);
        close(fd);
    }
    return root;
}

std::string made_up_tree(const std::map<std::string, std::string> &files)
{
    std::string tree = scratch_dir();
    for (const auto &[name, bytes] : files) {
        std::string path = tree;
        path.append("/").append(name);
        for (size_t slash = tree.size() + 1; (slash = path.find('/', slash)) != std::string::npos;
             ++slash)
            mkdir(path.substr(0, slash).c_str(), 0755); // EEXIST for a node made before
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        if (fd < 0 || write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
            fail(path);
        close(fd);
    }
    return tree;
}

std::string cells(const std::vector<uint32_t> &values)
{
    std::string bytes;
    for (uint32_t v : values)
        for (int shift = 24; shift >= 0; shift -= 8)
            bytes.push_back(static_cast<char>(v >> shift));
    return bytes;
}

// What a stack limit of 16 KiB leaves the library: the kernel starts the
// process up to a page (arm64) or two (x86-64) below the top of its stack,
// under the arguments and environment, and the C library's start and the
// tool take their part. A sanitizer's instrumentation puts room of its own
// around every frame.
#if defined(__SANITIZE_ADDRESS__)
const size_t small_stack_size = size_t{64} * 1024;
#else
const size_t small_stack_size = size_t{6} * 1024;
#endif

namespace {

struct small_stack_run {
    int (*body)(const std::string &root);
    const std::string *root;
    int result;
};
small_stack_run on_small_stack;

void run_on_small_stack()
{
    on_small_stack.result = on_small_stack.body(*on_small_stack.root);
}

// Runs body on a stack of small_stack_size bytes with a page below it that
// allows no access.
int with_small_stack(int (*body)(const std::string &root), const std::string &root)
{
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t size = (small_stack_size + page - 1) / page * page;
    auto *area = static_cast<char *>(
        mmap(nullptr, size + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    if (area == MAP_FAILED || mprotect(area, page, PROT_NONE) != 0)
        return 125;
    static ucontext_t caller, callee;
    if (getcontext(&callee) != 0)
        return 125;
    // Exactly small_stack_size bytes, up to the page that allows no access.
    callee.uc_stack.ss_sp = area + page + (size - small_stack_size);
    callee.uc_stack.ss_size = small_stack_size;
    callee.uc_link = &caller;
    on_small_stack = {body, &root, 125};
    makecontext(&callee, run_on_small_stack, 0);
    if (swapcontext(&caller, &callee) != 0)
        return 125;
    return on_small_stack.result;
}

} // namespace

child_run in_child(run_as as, int (*body)(const std::string &root), const std::string &root)
{
    const std::string err_path = scratch_dir() + "/err";
    const pid_t child = fork();
    if (child == 0) {
        const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (err < 0 || dup2(err, STDERR_FILENO) < 0)
            _exit(125);
        close(err);
        if (as == run_as::refused && !become_refused())
            _exit(refused_skip);
        // The scratch directories' parent ($TMPDIR) may be closed to
        // the refused user: then no mode of the machine's own files is what
        // stops it.
        const std::string parent = root.substr(0, root.rfind('/'));
        if (as == run_as::refused && !parent.empty() && access(parent.c_str(), X_OK) != 0) {
            fprintf(stderr, "as this user, cannot search '%s': %s", parent.c_str(),
                    strerror(errno));
            _exit(refused_skip);
        }
        if (as == run_as::no_free_descriptor) {
            // The lowest free descriptor becomes the limit: every later
            // open fails with EMFILE.
            const int next = dup(STDERR_FILENO);
            close(next);
            const rlimit limit{static_cast<rlim_t>(next), static_cast<rlim_t>(next)};
            if (next < 0 || setrlimit(RLIMIT_NOFILE, &limit) != 0)
                _exit(125);
        }
        _exit(as == run_as::small_stack ? with_small_stack(body, root) : body(root));
    }
    int status = 0;
    child_run r;
    if (waitpid(child, &status, 0) != child)
        return r;
    r.err = read_file(err_path);
    if (WIFEXITED(status)) {
        r.status = WEXITSTATUS(status);
        r.skipped = as == run_as::refused && r.status == refused_skip;
    } else if (WIFSIGNALED(status)) {
        r.signal = WTERMSIG(status);
    }
    return r;
}

std::vector<device_word> changed_words(const std::string &root)
{
    std::vector<device_word> words;
    for (const window_device &d : window_devices)
        read_words(root + "/dev/" + d.name, d.name, 0, d.size, &words);
    const std::string mem_path = root + "/dev/mem";
    struct stat st {};
    if (stat(mem_path.c_str(), &st) == 0) {
        for (uint64_t address : mem_blocks)
            read_words(mem_path, "mem", address, block, &words);
        // Data anywhere but the pattern's pages.
        const int fd = open(mem_path.c_str(), O_RDONLY);
        for (off_t at = 0; fd >= 0;) {
            const off_t data = lseek(fd, at, SEEK_DATA);
            if (data < 0)
                break;
            const bool known =
                std::any_of(std::begin(mem_blocks), std::end(mem_blocks), [data](uint64_t a) {
                    return static_cast<uint64_t>(data) >= a &&
                           static_cast<uint64_t>(data) < a + block;
                });
            if (!known) {
                words.push_back({"mem", UINT64_MAX, 0});
                break;
            }
            at = lseek(fd, data, SEEK_HOLE);
        }
        if (fd >= 0)
            close(fd);
    }
    return words;
}

void name_in_sysfs(const std::string &root, const std::string &device, const std::string &uevent)
{
    struct stat st {};
    if (stat(device.c_str(), &st) != 0)
        fail(device);
    const std::string entry =
        std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev));
    std::string dir = root;
    for (const std::string part : {"sys", "dev", "char", entry.c_str()}) {
        dir += "/" + part;
        mkdir(dir.c_str(), 0755); // EEXIST for a directory made before
    }
    const int fd = open((dir + "/uevent").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || write(fd, uevent.data(), uevent.size()) != static_cast<ssize_t>(uevent.size()))
        fail(dir + "/uevent");
    close(fd);
}

std::vector<std::string> device_names(const std::string &root)
{
    std::vector<std::string> names;
    DIR *dir = opendir((root + "/dev").c_str());
    while (dir != nullptr) {
        const dirent *entry = readdir(dir);
        if (entry == nullptr)
            break;
        names.emplace_back(entry->d_name);
    }
    if (dir != nullptr)
        closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

namespace {

// The length of the mapping that starts at address, from the kernel's list
// of the process's mappings: the library keeps no record of it, as it never
// unmaps.
size_t mapping_size(const volatile void *address)
{
    FILE *maps = fopen("/proc/self/maps", "re");
    size_t size = 0;
    char line[512];
    while (maps != nullptr && size == 0 && fgets(line, sizeof line, maps) != nullptr) {
        // "<start>-<end> ...", in hexadecimal.
        char *dash = nullptr;
        const unsigned long start = strtoul(line, &dash, 16);
        if (*dash == '-' && start == reinterpret_cast<uintptr_t>(address))
            size = strtoul(dash + 1, nullptr, 16) - start;
    }
    if (maps != nullptr)
        fclose(maps);
    return size;
}

} // namespace

void release(board::state &g)
{
    const size_t size = g.registers != nullptr ? mapping_size(g.registers) : 0;
    if (size != 0)
        munmap(const_cast<uint32_t *>(g.registers), size);
    if (g.fd >= 0)
        close(g.fd);
    if (g.chip.fd >= 0)
        close(g.chip.fd);
    g = board::state{};
}

int setup_and_set_pin(const std::string &root)
{
    board::state g;
    if (board::setup(root.c_str(), &g) != 0)
        return 1;
    board::pin_mode(g, 7, OUTPUT);
    board::digital_write(g, 7, 1);
    return 0;
}

std::string line_of(const std::string &message, const std::string &root)
{
    std::string line = std::string(program_invocation_short_name) + ": " + message + "\n";
    for (size_t at; (at = line.find("<root>")) != std::string::npos;)
        line.replace(at, 6, root);
    return line;
}
