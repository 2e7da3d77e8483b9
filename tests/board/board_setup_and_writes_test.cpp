// The board library end to end on made-up machines (a device tree fixture
// and plain files mapped in place of the devices): what it refuses and
// leaves untouched, the words it writes on each kind of board, that no
// device lands on standard input, output or error, and the lock around the
// Broadcom function select.
#include "made_up_board.h"

#include "bcm.h"
#include "run_tool.h"

#include <wiringPi.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <ostream>
#include <string>
#include <vector>

std::ostream &operator<<(std::ostream &os, const device_word &w)
{
    return os << w.device << "+0x" << std::hex << w.offset << "=0x" << w.value << std::dec;
}

namespace {

// A flock call as lock_watch saw it: the operation, and GPFSEL0 at the call.
struct lock_call {
    int operation;
    uint32_t gpfsel0;
    bool operator==(const lock_call &o) const
    {
        return operation == o.operation && gpfsel0 == o.gpfsel0;
    }
};

void PrintTo(const lock_call &c, std::ostream *os)
{
    *os << (c.operation == LOCK_EX   ? "LOCK_EX"
            : c.operation == LOCK_SH ? "LOCK_SH"
            : c.operation == LOCK_UN ? "LOCK_UN"
                                     : "other")
        << " (" << c.operation << "), GPFSEL0 0x" << std::hex << c.gpfsel0 << std::dec;
}

// Set in a process, it has every flock call there recorded, and the first
// exclusive lock wait until it is let through.
struct {
    const volatile uint32_t *gpfsel0 = nullptr; // set: armed
    int record = -1;                            // each call, as a lock_call
    int waiting = -1;                           // a byte before the first exclusive lock is asked
    int go = -1;                                // a byte read then: let through
} lock_watch;

} // namespace

// The test's own flock, in place of the C library's for the board library
// linked here: the kernel's, through lock_watch where a process arms it.
extern "C" int flock(int fd, int operation) noexcept
{
    if (lock_watch.gpfsel0 != nullptr) {
        const lock_call call{operation, lock_watch.gpfsel0[0]};
        char c = 0;
        if (write(lock_watch.record, &call, sizeof call) != sizeof call)
            _exit(125);
        if ((operation & LOCK_EX) != 0 && lock_watch.go >= 0) {
            if (write(lock_watch.waiting, "w", 1) != 1 || read(lock_watch.go, &c, 1) != 1)
                _exit(125);
            lock_watch.go = -1;
        }
    }
    return static_cast<int>(syscall(SYS_flock, fd, operation));
}

namespace {

const unsigned all_devices = gpiomem | gpiomem0 | mem;

TEST(BoardLibrary, RefusesWithOneLineAndTouchesNothing)
{
    const struct {
        const char *tree;
        unsigned devices;
        std::string message; // after "<program>: "; <root> stands for the machine's root
    } cases[] = {
        {"not-a-pi", all_devices,
         "no Raspberry Pi GPIO here: the device tree names board 'pine64,rockpro64-v2.1' with "
         "SoC 'rockchip,rk3399' (this build drives Raspberry Pi GPIO only; elsewhere use "
         "pinpulse-sim)"},
        {"", all_devices,
         "no Raspberry Pi GPIO here: no device tree at '<root>/proc/device-tree' (this build "
         "drives Raspberry Pi GPIO only; elsewhere use pinpulse-sim)"},
        {"compatible-unterminated", all_devices,
         "no Raspberry Pi GPIO here: '<root>/proc/device-tree/compatible' is not a list of "
         "strings (this build drives Raspberry Pi GPIO only; elsewhere use pinpulse-sim)"},
        // A Pi 5 never falls back to /dev/mem, nor to the older SoCs' device.
        {"5-model-b", gpiomem | mem,
         "cannot open '<root>/dev/gpiomem0': No such file or directory (nor "
         "'<root>/dev/rp1-gpiomem': BCM2712 boards reach their header pins through RP1; use a "
         "Raspberry Pi OS kernel, which provides this device, or a kernel with the pinctrl-rp1 "
         "driver (6.17 or later))"},
        {"3-model-b", no_devices,
         "cannot open '<root>/dev/mem': No such file or directory (no '<root>/dev/gpiomem', and "
         "this kernel lets a released pin go back to input: use one that keeps it (6.10 or "
         "later, booted with pinctrl_bcm2835.persist_gpio_outputs=1))"},
    };
    for (const auto &c : cases) {
        const std::string root = made_up_board(c.tree, c.devices);
        const std::vector<std::string> before = device_names(root);
        board::state g;
        testing::internal::CaptureStderr();
        const int result = board::setup(root.c_str(), &g);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(result, -1) << c.tree;
        EXPECT_EQ(g.way, nullptr) << c.tree;
        std::string expected = std::string(program_invocation_short_name) + ": " + c.message;
        for (size_t at; (at = expected.find("<root>")) != std::string::npos;)
            expected.replace(at, 6, root);
        EXPECT_EQ(err, expected + "\n") << c.tree;
        // The calls after a failed setup do nothing either.
        board::pin_mode(g, 7, OUTPUT);
        board::digital_write(g, 7, 1);
        EXPECT_EQ(changed_words(root), std::vector<device_word>{}) << c.tree;
        EXPECT_EQ(device_names(root), before) << c.tree;
    }
}

// The fault: a caller left standard output free (closed, and /dev/null
// could not take its place), the library opens its device there, and what
// the caller prints goes into it: with /dev/mem, to physical address 0.
TEST(BoardLibrary, NoDeviceLandsOnAStandardDescriptor)
{
    const struct {
        const char *tree;
        unsigned devices;
    } cases[] = {
        {"3-model-b", gpiomem},
        {"3-model-b", mem},
        {"5-model-b", gpiomem0},
    };
    for (const auto &c : cases) {
        const std::string root = made_up_board(c.tree, c.devices);
        const child_run r = in_child(
            run_as::self,
            [](const std::string &at) {
                close(STDIN_FILENO);
                close(STDOUT_FILENO);
                board::state g;
                if (board::setup(at.c_str(), &g) != 0)
                    return 1;
                const char help[] = "Parameter: \n";
                for (int fd : {STDIN_FILENO, STDOUT_FILENO})
                    if (write(fd, help, sizeof help - 1) >= 0)
                        return 2;
                return 0;
            },
            root);
        EXPECT_EQ(r.status, 0) << c.tree << " " << c.devices << ": " << r.err;
        EXPECT_EQ(changed_words(root), std::vector<device_word>{}) << c.tree << " " << c.devices;
    }
}

// The fault: the library's own buffers (a refusal's text, message lines,
// paths) take so much stack that a run under a small stack limit (ulimit
// -s 16) dies of SIGSEGV before it sets the pin or says why it cannot.
TEST(BoardLibrary, SetsAPinOrRefusesOnASmallStack)
{
    const struct {
        const char *tree;
        unsigned devices;
        int status;
    } cases[] = {
        {"3-model-b", gpiomem, 0},    // /dev/gpiomem
        {"3-model-b", mem, 0},        // /dev/mem, at the address the tree gives
        {"5-model-b", gpiomem0, 0},   // RP1's /dev/gpiomem0
        {"3-model-b", no_devices, 1}, // no way: the remedies for /dev/mem's refusal
        {"5-model-b", no_devices, 1}, // no way to RP1
        {"", no_devices, 1},          // no device tree
    };
    for (const auto &c : cases) {
        const std::string root = made_up_board(c.tree, c.devices);
        const child_run r = in_child(run_as::small_stack, setup_and_set_pin, root);
        EXPECT_EQ(r.signal, 0) << c.tree << " " << c.devices << ", on " << small_stack_size
                               << " bytes of stack";
        EXPECT_EQ(r.status, c.status) << c.tree << " " << c.devices << ": " << r.err;
        EXPECT_EQ(changed_words(root).empty(), c.status != 0) << c.tree << " " << c.devices;
    }
}

// A Pi 3 whose device tree says where the peripheral bus sits, with the
// parent's #address-cells given (the soc node's are 1 and 1).
std::string pi3_tree(const std::string &ranges, const std::string &address_cells = cells({2}))
{
    return made_up_tree({{"compatible", std::string("raspberrypi,3-model-b\0brcm,bcm2837\0", 35)},
                         {"#address-cells", address_cells},
                         {"soc/#address-cells", cells({1})},
                         {"soc/#size-cells", cells({1})},
                         {"soc/ranges", ranges}});
}

// A Pi 3 tree with these files over its own (root and soc cell counts of 1,
// its ranges), and what replaces one of them.
enum class in_place { file, fifo, device };
std::string pi3_tree_with(std::map<std::string, std::string> files, in_place kind = in_place::file,
                          const std::string &replaced = "")
{
    const std::map<std::string, std::string> pi3 = {
        {"compatible", std::string("raspberrypi,3-model-b\0brcm,bcm2837\0", 35)},
        {"#address-cells", cells({1})},
        {"soc/#address-cells", cells({1})},
        {"soc/#size-cells", cells({1})},
        {"soc/ranges", cells({0x7e000000, 0x3f000000, 0x01000000})}};
    files.insert(pi3.begin(), pi3.end()); // the given ones win
    for (auto at = files.begin(); at != files.end();)
        at = at->second == "-" ? files.erase(at) : std::next(at); // "-": left out
    std::string tree = made_up_tree(files);
    const std::string path = tree + "/" + replaced;
    if (kind != in_place::file && unlink(path.c_str()) != 0)
        return "";
    if (kind == in_place::fifo && mkfifo(path.c_str(), 0600) != 0)
        return "";
    if (kind == in_place::device && symlink("/dev/zero", path.c_str()) != 0)
        return "";
    return tree;
}

// The registers' address comes from the device tree, so no sum made from it
// may wrap, and a count that cannot be read may not be guessed: either would
// map /dev/mem where there is no GPIO block, and write there. Every name in
// the line that comes from the tree reaches the terminal without its
// control bytes.
TEST(BoardLibrary, RefusesTreesThatPutTheRegistersNowhere)
{
    const std::string not_one_cell = "' is not one 32-bit cell";
    const std::string soc_escapes = "soc@\x1b]0;owned\x07";
    const struct {
        const char *bug;
        std::string tree;
        std::string message; // <tree>: the tree's directory
    } cases[] = {
        {"the bus at 0xffffffff_ffe00000: the block's address wraps to 0",
         pi3_tree(cells({0x7e000000, 0xffffffff, 0xffe00000, 0x01800000})),
         "cannot find the GPIO registers: '<root>/proc/device-tree/soc/ranges' puts them past the "
         "end of the 64-bit address space (use a kernel that provides '<root>/dev/gpiomem')"},
        {"a one-cell bus at 0xffe00000: the kernel's 32-bit address wraps to 0",
         pi3_tree_with({{"soc/ranges", cells({0x7e000000, 0xffe00000, 0x01000000})}}),
         "cannot find the GPIO registers: '<root>/proc/device-tree/soc/ranges' puts them past the "
         "end of the 32-bit address space (use a kernel that provides '<root>/dev/gpiomem')"},
        {"an address that off_t turns negative",
         pi3_tree(cells({0x7e000000, 0x80000000, 0x00000000, 0x01800000})),
         "cannot find the GPIO registers: '<root>/proc/device-tree/soc/ranges' puts them at "
         "0x8000000000200000, beyond the offsets of /dev/mem (use a kernel that provides "
         "'<root>/dev/gpiomem')"},
        {"an unreadable #address-cells taken as the default 2",
         made_up_tree({{"compatible", std::string("raspberrypi,3-model-b\0brcm,bcm2837\0", 35)},
                       {"#address-cells/x", ""},
                       {"soc/ranges", cells({0x7e000000, 0x3f000000, 0x01000000, 0x40000000,
                                             0x40000000, 0x00001000})}}),
         "cannot find the GPIO registers: cannot read '<root>/proc/device-tree/#address-cells': "
         "Is a directory"},
        // Counts cut short, too long, or no file at all: each taken as the
        // default 1, they map the Pi 3's ranges and write there.
        {"an empty #address-cells taken as the default", pi3_tree_with({{"#address-cells", ""}}),
         "cannot find the GPIO registers: '<root>/proc/device-tree/#address-cells" + not_one_cell},
        {"a 1-byte #address-cells taken as the default",
         pi3_tree_with({{"#address-cells", std::string(1, '\1')}}),
         "cannot find the GPIO registers: '<root>/proc/device-tree/#address-cells" + not_one_cell},
        {"a 3-byte soc #size-cells taken as the default",
         pi3_tree_with({{"soc/#size-cells", std::string("\0\0\1", 3)}}),
         "cannot find the GPIO registers: '<root>/proc/device-tree/soc/#size-cells" + not_one_cell},
        {"an 8-byte soc #address-cells", pi3_tree_with({{"soc/#address-cells", cells({1, 1})}}),
         "cannot find the GPIO registers: '<root>/proc/device-tree/soc/#address-cells" +
             not_one_cell},
        {"a FIFO for soc #size-cells taken as the default",
         pi3_tree_with({}, in_place::fifo, "soc/#size-cells"),
         "cannot find the GPIO registers: '<root>/proc/device-tree/soc/#size-cells' is not a "
         "regular file"},
        {"a character device for #address-cells taken as the default",
         pi3_tree_with({}, in_place::device, "#address-cells"),
         "cannot find the GPIO registers: '<root>/proc/device-tree/#address-cells' is not a "
         "regular file"},
        // Counts this library does not read, said as such, not as a bus
        // that is not there.
        {"#address-cells 3 reported as no peripheral bus",
         pi3_tree_with({{"soc/#address-cells", cells({3})},
                        {"soc/ranges", cells({0, 0, 0x7e000000, 0x3f000000, 0x01000000})}}),
         "cannot find the GPIO registers: '<root>/proc/device-tree/soc/#address-cells' is 3; "
         "addresses of 1 or 2 cells are read here"},
        {"a root #address-cells of 0", pi3_tree_with({{"#address-cells", cells({0})}}),
         "cannot find the GPIO registers: '<root>/proc/device-tree/#address-cells' is 0; "
         "addresses of 1 or 2 cells are read here"},
        {"#size-cells 0", pi3_tree_with({{"soc/#size-cells", cells({0})}}),
         "cannot find the GPIO registers: '<root>/proc/device-tree/soc/#size-cells' is 0; sizes "
         "of 1 or 2 cells are read here"},
        // A node name that retitles the terminal, in each line that names it.
        {"a node name printed raw",
         pi3_tree_with({{"soc/ranges", "-"},
                        {"soc/#address-cells", "-"},
                        {"soc/#size-cells", "-"},
                        {soc_escapes + "/ranges", cells({0x10000000, 0x10000000, 0x01000000})}}),
         "cannot find the GPIO registers: '<root>/proc/device-tree/soc@?]0;owned?/ranges' maps no "
         "address for their bus address 0x7e200000 (use a kernel that provides "
         "'<root>/dev/gpiomem')"},
        {"a node name printed raw, with its cells",
         pi3_tree_with({{"soc/ranges", "-"},
                        {"soc/#address-cells", "-"},
                        {"soc/#size-cells", "-"},
                        {soc_escapes + "/ranges", cells({0x7e000000, 0x3f000000, 0x01000000})},
                        {soc_escapes + "/#size-cells", ""}}),
         "cannot find the GPIO registers: '<root>/proc/device-tree/soc@?]0;owned?/#size-cells" +
             not_one_cell},
        {"a node name printed raw, its ranges unreadable",
         pi3_tree_with({{"soc/ranges", "-"},
                        {"soc/#address-cells", "-"},
                        {"soc/#size-cells", "-"},
                        {soc_escapes + "/ranges/x", ""}}),
         "cannot find the GPIO registers: cannot read "
         "'<root>/proc/device-tree/soc@?]0;owned?/ranges': Is a directory"},
    };
    for (const auto &c : cases) {
        const std::string root = made_up_board(c.tree, mem);
        const child_run r = in_child(run_as::self, setup_and_set_pin, root);
        EXPECT_EQ(r.status, 1) << c.bug << ", signal " << r.signal;
        EXPECT_EQ(r.err, line_of(c.message, root)) << c.bug;
        EXPECT_EQ(changed_words(root), std::vector<device_word>{}) << c.bug;
    }
}

// /dev/mem is mapped where the kernel's translation of the GPIO node's bus
// address puts the block, the address its own pin driver uses: of
// overlapping entries the first that holds it, an entry for the block
// alone, an empty ranges one to one, and cell counts that are missing
// taken from the parent, else 1.
TEST(BoardLibrary, MapsMemWhereTheKernelPutsTheBlock)
{
    const uint32_t gpio4_output = 0xa5a595a5; // GPFSEL0 with bits 12-14 = 1
    // GPLEV0 (0x34) holds the pattern, which reads GPIO4 low: its latch is
    // cleared (GPCLR0) before it becomes an output, then set (GPSET0).
    const auto gpio4_high_at = [&](uint64_t block) {
        return std::vector<device_word>{{"mem", block, gpio4_output},
                                        {"mem", block + 0x1c, 1u << 4},
                                        {"mem", block + 0x28, 1u << 4}};
    };
    const struct {
        const char *bug;
        std::string tree;
        uint64_t block;
    } cases[] = {
        {"overlapping entries: another one than the kernel's",
         pi3_tree_with({{"soc/ranges", cells({0x7e200000, 0x3f200000, 0x00001000, 0x7e000000,
                                              0x20000000, 0x01000000})}}),
         0x3f200000},
        {"an entry for the GPIO block alone refused",
         pi3_tree_with({{"soc/ranges", cells({0x7e200000, 0x3f200000, 0xb4})}}), 0x3f200000},
        {"an empty ranges refused", pi3_tree_with({{"soc/ranges", ""}}), 0x7e200000},
        {"a root without #address-cells taken as 2", pi3_tree_with({{"#address-cells", "-"}}),
         0x3f200000},
        {"a soc without cell counts taken as 2 and 1, not its parent's",
         pi3_tree_with({{"#size-cells", cells({2})},
                        {"soc/#address-cells", "-"},
                        {"soc/#size-cells", "-"},
                        {"soc/ranges", cells({0x7e000000, 0x3f000000, 0, 0x01000000})}}),
         0x3f200000},
    };
    for (const auto &c : cases) {
        const std::string root = made_up_board(c.tree, mem);
        const child_run r = in_child(run_as::self, setup_and_set_pin, root);
        EXPECT_EQ(r.status, 0) << c.bug << ", signal " << r.signal << ": " << r.err;
        EXPECT_EQ(changed_words(root), gpio4_high_at(c.block)) << c.bug;
    }
}

// What sits where a device should be.
enum class stand_in { directory, fifo, short_file, null_device, unreadable };

// A file stand-in holds the pattern in its last page, where the registers
// the mapping reaches first would be; the rest is a hole.
size_t tail_of(size_t size)
{
    return size < 4096 ? size : 4096;
}

// Puts a stand_in at <root>/dev/<name>; size is a file's length.
void place(const std::string &root, const char *name, stand_in kind, size_t size)
{
    const std::string path = root + "/dev/" + name;
    int fd = -1;
    switch (kind) {
    case stand_in::directory:
        ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
        break;
    case stand_in::fifo:
        ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
        break;
    case stand_in::short_file:
    case stand_in::unreadable:
        // Mode 0: even its owner may not open it (run_as::refused).
        fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL,
                  kind == stand_in::unreadable ? 0 : 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ftruncate(fd, static_cast<off_t>(size)), 0);
        ASSERT_EQ(pwrite(fd, std::string(tail_of(size), '\xa5').data(), tail_of(size),
                         static_cast<off_t>(size - tail_of(size))),
                  static_cast<ssize_t>(tail_of(size)));
        close(fd);
        break;
    case stand_in::null_device: // a character device that cannot be mapped
        ASSERT_EQ(symlink("/dev/null", path.c_str()), 0);
        name_in_sysfs(root, "/dev/null", std::string("DEVNAME=") + name + "\n");
        break;
    }
}

// A device must be what it claims before any store: a file too short gives
// SIGBUS on the first store past its end (a Pi 5 after GPIO4's control word
// was already rewritten) or keeps no store made past it in its last page;
// anything else is no register block. Each is refused with one line, and
// nothing is written.
TEST(BoardLibrary, RefusesDevicesThatAreNotWhatTheyClaim)
{
    const struct {
        const char *bug;
        const char *tree;
        const char *name;
        size_t size;
        stand_in kind;
        run_as as;
        std::string message;
    } cases[] = {
        {"an empty gpiomem: SIGBUS", "4-model-b", "gpiomem", 0, stand_in::short_file, run_as::self,
         "cannot map '<root>/dev/gpiomem': it is a regular file of 0 bytes, too short for the "
         "4096 the registers need"},
        {"a 20-byte gpiomem: GPSET lost, exit 0", "4-model-b", "gpiomem", 20, stand_in::short_file,
         run_as::self,
         "cannot map '<root>/dev/gpiomem': it is a regular file of 20 bytes, too short for the "
         "4096 the registers need"},
        {"a 4096-byte gpiomem0: GPIO4 half configured, then SIGBUS", "5-model-b", "gpiomem0", 4096,
         stand_in::short_file, run_as::self,
         "cannot map '<root>/dev/gpiomem0': it is a regular file of 4096 bytes, too short for "
         "the 196608 the registers need"},
        {"a gpiomem0 without its pads: GPIO4 half configured, then SIGBUS", "5-model-b", "gpiomem0",
         0x20000, stand_in::short_file, run_as::self,
         "cannot map '<root>/dev/gpiomem0': it is a regular file of 131072 bytes, too short for "
         "the 196608 the registers need"},
        {"a mem that ends inside the GPIO block: SIGBUS", "3-model-b", "mem", 0x3f200010,
         stand_in::short_file, run_as::self,
         "cannot map the GPIO registers at 0x3f200000 through '<root>/dev/mem': it is a regular "
         "file of 1059061776 bytes, too short for the 1059065856 the registers need"},
        {"a FIFO taken for registers", "4-model-b", "gpiomem", 0, stand_in::fifo, run_as::self,
         "cannot map '<root>/dev/gpiomem': it is a FIFO, not a character device"},
        {"a directory taken for registers", "5-model-b", "gpiomem0", 0, stand_in::directory,
         run_as::self, "cannot open '<root>/dev/gpiomem0': Is a directory"},
        // The kernel's refusal to map, with what to try.
        {"a gpiomem that cannot be mapped", "4-model-b", "gpiomem", 0, stand_in::null_device,
         run_as::self, "cannot map '<root>/dev/gpiomem': No such device"},
        {"a gpiomem0 that cannot be mapped", "5-model-b", "gpiomem0", 0, stand_in::null_device,
         run_as::self, "cannot map '<root>/dev/gpiomem0': No such device"},
        // Permissions: the gpio group is what gives a user the device.
        {"a gpiomem the user may not open", "4-model-b", "gpiomem", 4096, stand_in::unreadable,
         run_as::refused,
         "cannot open '<root>/dev/gpiomem': Permission denied (add your user to the gpio group, "
         "or run as root)"},
        {"a gpiomem0 the user may not open", "5-model-b", "gpiomem0", 0x30000, stand_in::unreadable,
         run_as::refused,
         "cannot open '<root>/dev/gpiomem0': Permission denied (add your user to the gpio "
         "group, or run as root)"},
        {"a mem the user may not open", "3-model-b", "mem", 4096, stand_in::unreadable,
         run_as::refused,
         "cannot open '<root>/dev/mem': Permission denied (no '<root>/dev/gpiomem', and this "
         "kernel lets a released pin go back to input: use one that keeps it (6.10 or later, "
         "booted with pinctrl_bcm2835.persist_gpio_outputs=1); or run as root with "
         "iomem=relaxed)"},
    };
    std::string not_run;
    for (const auto &c : cases) {
        const std::string root = made_up_board(c.tree, no_devices);
        chmod(root.c_str(), 0755); // for nobody: the device's own mode must stop it
        place(root, c.name, c.kind, c.size);
        const child_run r = in_child(c.as, setup_and_set_pin, root);
        if (r.skipped) {
            not_run += std::string(c.bug) + " (" + r.err + "); ";
            continue;
        }
        EXPECT_EQ(r.status, 1) << c.bug << ", signal " << r.signal;
        EXPECT_EQ(r.err, line_of(c.message, root)) << c.bug;
        if (c.kind == stand_in::short_file || c.kind == stand_in::unreadable) {
            std::string tail(tail_of(c.size), '\0');
            const std::string device = root + "/dev/" + c.name;
            chmod(device.c_str(), 0600); // the test's own look
            const int fd = open(device.c_str(), O_RDONLY);
            EXPECT_EQ(pread(fd, tail.data(), tail.size(), static_cast<off_t>(c.size - tail.size())),
                      static_cast<ssize_t>(tail.size()));
            close(fd);
            EXPECT_EQ(tail.find_first_not_of('\xa5'), std::string::npos) << c.bug;
        }
    }
    if (!not_run.empty())
        GTEST_SKIP() << "rows not run: " << not_run;
}

// A character device must be the one its path promises before anything is
// mapped: /dev/mem by its number (1:1), a gpiomem device by the name that
// sysfs gives it. Each stand-in here is /dev/zero, linked into the made-up
// /dev, which takes every store and drives nothing: as /dev/gpiomem the run
// exited 0 with no pin set, as /dev/mem it ended with SIGBUS, and a
// /dev/gpiomem linked to /dev/mem (here: a device that sysfs names mem)
// mapped physical address 0 and wrote at 0x4 and 0x1c. A gpiomem device
// that sysfs names as such is taken.
TEST(BoardLibrary, RefusesCharacterDevicesThatAreNotTheirDevice)
{
    struct stat zero {};
    ASSERT_EQ(stat("/dev/zero", &zero), 0);
    const std::string number =
        std::to_string(major(zero.st_rdev)) + ":" + std::to_string(minor(zero.st_rdev));
    const char *const machines_own = "the machine's own /sys, linked in";
    const struct {
        const char *bug;
        const char *tree;
        const char *name;    // under <root>/dev
        const char *uevent;  // sysfs's for /dev/zero; nullptr: none
        std::string message; // "": taken
    } cases[] = {
        {"/dev/zero as /dev/gpiomem: exit 0, nothing driven", "4-model-b", "gpiomem", machines_own,
         "cannot map '<root>/dev/gpiomem': it is the kernel's 'zero' (character device " + number +
             "), not its 'gpiomem'"},
        {"/dev/zero as /dev/gpiomem0", "5-model-b", "gpiomem0", machines_own,
         "cannot map '<root>/dev/gpiomem0': it is the kernel's 'zero' (character device " + number +
             "), not its 'gpiomem0'"},
        {"/dev/gpiomem a link to /dev/mem: physical address 0 written", "4-model-b", "gpiomem",
         "MAJOR=1\nMINOR=1\nDEVNAME=mem\nDEVMODE=0640\n",
         "cannot map '<root>/dev/gpiomem': it is the kernel's 'mem' (character device " + number +
             "), not its 'gpiomem'"},
        {"the BCM2712's own GPIO block (gpiomem1) as RP1's", "5-model-b", "gpiomem0",
         "DEVNAME=gpiomem1\n",
         "cannot map '<root>/dev/gpiomem0': it is the kernel's 'gpiomem1' (character device " +
             number + "), not its 'gpiomem0'"},
        {"a name that only starts like it", "4-model-b", "gpiomem", "DEVNAME=gpiomem0\n",
         "cannot map '<root>/dev/gpiomem': it is the kernel's 'gpiomem0' (character device " +
             number + "), not its 'gpiomem'"},
        {"a name printed raw", "4-model-b", "gpiomem", "DEVNAME=\x1b]0;owned\x07\n",
         "cannot map '<root>/dev/gpiomem': it is the kernel's '?]0;owned?' (character device " +
             number + "), not its 'gpiomem'"},
        {"a device that sysfs does not name", "4-model-b", "gpiomem", "MAJOR=1\nMINOR=5\n",
         "cannot map '<root>/dev/gpiomem': it is character device " + number +
             ", which sysfs gives no name"},
        {"a device that sysfs does not know", "4-model-b", "gpiomem", nullptr,
         "cannot map '<root>/dev/gpiomem': cannot tell which device " + number +
             " is: cannot read '<root>/sys/dev/char/" + number +
             "/uevent': No such file or directory"},
        {"/dev/zero as /dev/mem: SIGBUS", "3-model-b", "mem", machines_own,
         "cannot map the GPIO registers at 0x3f200000 through '<root>/dev/mem': it is character "
         "device " +
             number + ", not the kernel's memory device 1:1"},
        // What the kernel's gpiomem drivers register, by their names.
        {"gpiomem refused", "4-model-b", "gpiomem",
         "MAJOR=1\nMINOR=5\nDEVNAME=gpiomem\nDEVMODE=0660\n", ""},
        {"gpiomem0 refused", "5-model-b", "gpiomem0", "DEVNAME=gpiomem0", ""},
        {"rp1-gpiomem refused", "5-model-b", "rp1-gpiomem", "DEVNAME=rp1-gpiomem\n", ""},
    };
    for (const auto &c : cases) {
        const std::string root = made_up_board(c.tree, no_devices);
        ASSERT_EQ(symlink("/dev/zero", (root + "/dev/" + c.name).c_str()), 0);
        if (c.uevent == machines_own) {
            ASSERT_EQ(symlink("/sys", (root + "/sys").c_str()), 0);
            if (access(("/sys/dev/char/" + number + "/uevent").c_str(), R_OK) != 0) {
                printf("skipped, this machine's sysfs does not list /dev/zero: %s\n", c.bug);
                continue;
            }
        } else if (c.uevent != nullptr) {
            name_in_sysfs(root, "/dev/zero", c.uevent);
        }
        const child_run r = in_child(run_as::self, setup_and_set_pin, root);
        EXPECT_EQ(r.status, c.message.empty() ? 0 : 1) << c.bug << ", signal " << r.signal;
        EXPECT_EQ(r.err, c.message.empty() ? "" : line_of(c.message, root)) << c.bug;
    }
}

struct call {
    bool mode; // pinMode, else digitalWrite
    int pin, arg;
};
call output(int pin)
{
    return {true, pin, OUTPUT};
}
call level(int pin, int value)
{
    return {false, pin, value};
}

TEST(BoardLibrary, DrivesEachBoardThroughItsChip)
{
    // Words as the datasheets place them. RP1 (/dev/gpiomem0): CTRL of GPIO
    // n at 8n + 4, its pad at 0x20004 + 4n, SYS_RIO's OUT and OE set aliases
    // at 0x12000 and 0x12004, OUT's clear alias at 0x13000. Broadcom
    // (/dev/gpiomem, or /dev/mem at the peripheral base + 0x200000):
    // GPFSEL0..3 at 0x00..0x0c, GPSET0 at 0x1c, GPCLR0 at 0x28. The stand-in
    // files keep the last word each alias was given. Each pin made an output
    // first has its latch set to the level it reads: the pattern in GPLEV
    // (0x34) and RIO's input (0x10008) reads GPIO n high where n % 8 is 0,
    // 2, 5 or 7, so GPIO4 and GPIO17 are cleared first, GPIO0 and GPIO21 set.
    const uint32_t rp1_ctrl = 0xa5a505a5, rp1_pad = 0xa5a5a565;
    const uint32_t gpio4_output = 0xa5a595a5; // GPFSEL0 with bits 12-14 = 1
    // GPIO4 made an output and driven HIGH on RP1, through the device named.
    const auto gpio4_high_on = [&](const char *device) {
        return std::vector<device_word>{{device, 0x24, rp1_ctrl},
                                        {device, 0x12000, 1u << 4},
                                        {device, 0x12004, 1u << 4},
                                        {device, 0x13000, 1u << 4},
                                        {device, 0x20014, rp1_pad}};
    };
    // Model B revision 1: wiringPi 2, 8, 9 are GPIO 21, 0, 1; no P5.
    const std::vector<call> rev1_calls = {output(2), output(8), output(9), level(2, 1), output(17)};
    const std::vector<device_word> rev1_words = {{"gpiomem", 0x00, 0xa5a5a589},
                                                 {"gpiomem", 0x08, 0xa5a5a58d},
                                                 {"gpiomem", 0x1c, 1u << 21},
                                                 {"gpiomem", 0x28, 1u << 1}};
    const std::vector<call> compute_module_calls = {
        output(17), level(17, 1), output(45),   level(45, 0), output(46),  output(47),
        output(48), output(53),   level(46, 1), level(47, 1), level(53, 0)};
    // GPIO17: GPFSEL1 bits 21-23, GPCLR0 then GPSET0 bit 17; GPIO45: GPFSEL4
    // bits 15-17, GPSET1 (0x20) then GPCLR1 (0x2c) bit 13.
    const std::vector<device_word> compute_module_words = {
        {"gpiomem", 0x04, 0xa525a5a5}, {"gpiomem", 0x10, 0xa5a4a5a5}, {"gpiomem", 0x1c, 1u << 17},
        {"gpiomem", 0x20, 1u << 13},   {"gpiomem", 0x28, 1u << 17},   {"gpiomem", 0x2c, 1u << 13}};
    const struct {
        const char *tree;
        unsigned devices;
        std::vector<call> calls;
        std::vector<device_word> words;
    } cases[] = {
        // Pi 5: wiringPi 7 and 0 are GPIO4 and GPIO17, as on every 40-pin
        // board; 17..20 are no header pins there.
        {"5-model-b",
         all_devices,
         {output(7), level(7, 1), output(0), level(0, 0), output(17), output(18), output(19),
          output(20), level(17, 1), level(20, 1)},
         {{"gpiomem0", 0x24, rp1_ctrl},
          {"gpiomem0", 0x8c, rp1_ctrl},
          {"gpiomem0", 0x12000, 1u << 4},
          {"gpiomem0", 0x12004, 1u << 17},
          {"gpiomem0", 0x13000, 1u << 17},
          {"gpiomem0", 0x20014, rp1_pad},
          {"gpiomem0", 0x20048, rp1_pad}}},
        // Pi 4: GPIO 28..31 are the Ethernet PHY's and Bluetooth's lines.
        {"4-model-b",
         all_devices,
         {output(7), level(7, 1), output(17), output(18), output(19), output(20), level(17, 1),
          level(20, 0)},
         {{"gpiomem", 0x00, gpio4_output}, {"gpiomem", 0x1c, 1u << 4}, {"gpiomem", 0x28, 1u << 4}}},
        // Model B revision 2: wiringPi 17 and 20 are P5's GPIO28 and GPIO31;
        // 27 (GPIO16 on a 40-pin board) would be its status LED.
        {"model-b-rev2",
         all_devices,
         {output(17), output(20), level(17, 1), level(20, 0), output(27), level(27, 1)},
         {{"gpiomem", 0x08, 0xa1a5a5a5},
          {"gpiomem", 0x0c, 0xa5a5a58d},
          {"gpiomem", 0x1c, 1u << 28},
          {"gpiomem", 0x28, 1u << 31}}},
        // Model B revision 1, by its revision code, and by its board string
        // in a mainline tree without one.
        {"model-b-rev1", all_devices, rev1_calls, rev1_words},
        {"model-b-rev1-mainline", all_devices, rev1_calls, rev1_words},
        // CM1, CM3, CM3+: --pin N is GPIO N on the connector's GPIO 0..45;
        // 46..53 (HDMI hot-plug or the SMPS's I2C, the eMMC enable, its SD
        // lines) are left alone.
        {"compute-module-1", all_devices, compute_module_calls, compute_module_words},
        {"compute-module-3", all_devices, compute_module_calls, compute_module_words},
        {"compute-module-3-plus", all_devices, compute_module_calls, compute_module_words},
        // CM4 as a 40-pin board: wiringPi 0 is GPIO17, 17 (GPIO28, its
        // Ethernet PHY's MDIO) no pin.
        {"compute-module-4",
         all_devices,
         {output(0), level(0, 1), output(17), level(17, 1)},
         {{"gpiomem", 0x04, 0xa525a5a5}, {"gpiomem", 0x1c, 1u << 17}, {"gpiomem", 0x28, 1u << 17}}},
        // CM4S: wiringPi numbers too, but its connector carries GPIO 28..31.
        {"compute-module-4s",
         all_devices,
         {output(17), level(17, 1)},
         {{"gpiomem", 0x08, 0xa1a5a5a5}, {"gpiomem", 0x1c, 1u << 28}, {"gpiomem", 0x28, 1u << 28}}},
        // CM5 as a Pi 5.
        {"5-compute-module",
         all_devices,
         {output(7), level(7, 1), output(17)},
         gpio4_high_on("gpiomem0")},
        // A Pi 5 on the first Pi 5 kernels, whose device had another name;
        // with both, the current one.
        {"5-model-b",
         gpiomem | rp1_gpiomem | mem,
         {output(7), level(7, 1)},
         gpio4_high_on("rp1-gpiomem")},
        {"5-model-b", gpiomem0 | rp1_gpiomem, {output(7), level(7, 1)}, gpio4_high_on("gpiomem0")},
        // Without /dev/gpiomem: /dev/mem where soc/ranges puts the bus.
        {"3-model-b",
         mem,
         {output(7), level(7, 1)},
         {{"mem", 0x3f200000, gpio4_output},
          {"mem", 0x3f20001c, 1u << 4},
          {"mem", 0x3f200028, 1u << 4}}},
        {"400",
         mem,
         {output(7), level(7, 0)},
         {{"mem", 0xfe200000, gpio4_output}, {"mem", 0xfe200028, 1u << 4}}},
    };
    for (const auto &c : cases) {
        const std::string root = made_up_board(c.tree, c.devices);
        board::state g;
        ASSERT_EQ(board::setup(root.c_str(), &g), 0) << c.tree;
        for (const call &k : c.calls) {
            if (k.mode)
                board::pin_mode(g, k.pin, k.arg);
            else
                board::digital_write(g, k.pin, k.arg);
        }
        EXPECT_EQ(changed_words(root), c.words) << c.tree;
        release(g);
    }
}

// A function select as two runs at once make it: run A, armed with
// lock_watch, stops just before it asks for its exclusive lock, and run B,
// the same code in another process, makes its own update of the same
// register meanwhile; then A goes on. Catches a function select made
// without the lock, under a lock that excludes no one (shared, or not
// waited for), or whose read-modify-write is not wholly inside it: the
// register read before the lock is granted (B's update reverted), written
// before it is asked, or after it is let go.
TEST(BoardLock, TwoProcessesLoseNoFunctionSelectUpdate)
{
    const std::string root = made_up_board("4-model-b", gpiomem);
    int record[2], waiting[2], go[2];
    ASSERT_EQ(pipe(record), 0);
    ASSERT_EQ(pipe(waiting), 0);
    ASSERT_EQ(pipe(go), 0);
    const pid_t a = fork();
    if (a == 0) {
        board::state g;
        if (board::setup(root.c_str(), &g) != 0)
            _exit(1);
        lock_watch = {g.registers, record[1], waiting[1], go[0]};
        board::pin_mode(g, 7, OUTPUT); // GPIO4
        _exit(0);
    }
    for (int fd : {record[1], waiting[1], go[0]})
        close(fd);
    char c = 0;
    const bool a_waits = read(waiting[0], &c, 1) == 1; // EOF: A ended without asking
    const child_run b = in_child(
        run_as::self,
        [](const std::string &at) {
            board::state g;
            if (board::setup(at.c_str(), &g) != 0)
                return 1;
            board::pin_mode(g, 21, OUTPUT); // GPIO5, in the same GPFSEL0
            return 0;
        },
        root);
    if (a_waits) {
        EXPECT_EQ(write(go[1], "g", 1), 1);
    }
    int status = -1;
    waitpid(a, &status, 0);
    std::vector<lock_call> calls;
    for (lock_call call{}; read(record[0], &call, sizeof call) == sizeof call;)
        calls.push_back(call);
    for (int fd : {record[0], waiting[0], go[1]})
        close(fd);

    EXPECT_TRUE(a_waits) << "run A asked for no exclusive lock";
    EXPECT_EQ(status, 0);
    EXPECT_EQ(b.status, 0) << b.err;
    // GPFSEL0 holds GPIO4's function in bits 12-14 and GPIO5's in 15-17;
    // 1 is output.
    const uint32_t both_outputs = (device_pattern & ~(077u << 12)) | 1u << 12 | 1u << 15;
    EXPECT_EQ(calls, (std::vector<lock_call>{{LOCK_EX, device_pattern}, {LOCK_UN, both_outputs}}));
    const std::vector<device_word> words = changed_words(root); // GPSET0 and GPCLR0 too
    EXPECT_NE(std::find(words.begin(), words.end(), device_word{"gpiomem", 0x00, both_outputs}),
              words.end());
}

// A process that holds the lock as a script would (flock /dev/gpiomem ...)
// and says so through its pipes just before it lets go, once told (a byte
// on its let_go pipe, or the pipe closed).
struct lock_holder {
    pid_t child = -1;
    int released = -1, let_go = -1;
};

[[noreturn]] void hold_lock(const std::string &device, int held, int released, int let_go)
{
    const int fd = open(device.c_str(), O_RDONLY);
    if (fd < 0 || flock(fd, LOCK_EX) != 0 || write(held, "h", 1) != 1)
        _exit(1);
    char c = 0;
    if (read(let_go, &c, 1) < 0)
        _exit(1);
    if (write(released, "r", 1) != 1)
        _exit(1);
    _exit(flock(fd, LOCK_UN) == 0 ? 0 : 1);
}

// Returns once the holder has the lock.
lock_holder start_holder(const std::string &device)
{
    int held[2], released[2], let_go[2];
    lock_holder h;
    if (pipe(held) != 0 || pipe(released) != 0 || pipe(let_go) != 0)
        return h;
    h.child = fork();
    if (h.child == 0) {
        // Its own copy of the parent's ends would keep let_go open.
        for (int fd : {held[0], released[0], let_go[1]})
            close(fd);
        hold_lock(device, held[1], released[1], let_go[0]);
    }
    char c = 0;
    if (read(held[0], &c, 1) != 1)
        h.child = -1;
    fcntl(released[0], F_SETFL, O_NONBLOCK);
    h.released = released[0];
    h.let_go = let_go[1];
    for (int fd : {held[0], held[1], released[1], let_go[0]})
        close(fd);
    return h;
}

bool has_let_go(const lock_holder &h)
{
    char c = 0;
    return read(h.released, &c, 1) == 1;
}

void finish(lock_holder &h)
{
    close(h.let_go);
    waitpid(h.child, nullptr, 0);
    close(h.released);
}

// A forked watcher that tells the holder to let go once the process pid
// sleeps waiting for a lock, as /proc says (its state, and where the kernel
// names it, the wait's function): however busy the machine, the holder
// lets go only after the update has had to wait.
pid_t let_go_once_waiting(pid_t pid, const lock_holder &h)
{
    const pid_t watcher = fork();
    if (watcher != 0)
        return watcher;
    _exit(sleeps_in(pid, "lock") && write(h.let_go, "g", 1) == 1 ? 0 : 1);
}

// The fault: a function select that takes no lock, or one on a file that
// others do not lock, goes on while a script holds the device's.
TEST(BoardLock, FunctionSelectWaitsForAHolder)
{
    const std::string root = made_up_board("4-model-b", gpiomem);
    const std::string device = root + "/dev/gpiomem";
    board::state g;
    ASSERT_EQ(board::setup(root.c_str(), &g), 0);
    lock_holder h = start_holder(device);
    ASSERT_GT(h.child, 0);
    const pid_t watcher = let_go_once_waiting(getpid(), h);
    board::pin_mode(g, 7, OUTPUT);
    kill(watcher, SIGKILL); // where the update did not wait, it still watches
    waitpid(watcher, nullptr, 0);
    EXPECT_TRUE(has_let_go(h)) << "the update did not wait for the holder";
    EXPECT_EQ(changed_words(root), (std::vector<device_word>{{"gpiomem", 0x00, 0xa5a595a5},
                                                             {"gpiomem", 0x28, 1u << 4}}));
    // ...and the lock is not kept after it.
    const int other = open(device.c_str(), O_RDONLY);
    EXPECT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
    close(other);
    finish(h);
    release(g);
}

TEST(BoardLock, LevelWritesTakeNoLock)
{
    const std::string root = made_up_board("4-model-b", gpiomem);
    board::state g;
    ASSERT_EQ(board::setup(root.c_str(), &g), 0);
    lock_holder h = start_holder(root + "/dev/gpiomem");
    ASSERT_GT(h.child, 0);
    alarm(10); // a level write that waited for the lock would hang here
    board::digital_write(g, 7, 1);
    alarm(0);
    EXPECT_FALSE(has_let_go(h));
    EXPECT_EQ(changed_words(root), (std::vector<device_word>{{"gpiomem", 0x1c, 1u << 4}}));
    finish(h);
    release(g);
}

} // namespace
