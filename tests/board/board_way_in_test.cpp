// Which way to the pins the board library takes, on made-up machines: the
// gpiomem devices first, then the kernel's GPIO character device where the
// pin driver keeps a released output, then /dev/mem, then a refusal that
// says what would help. The character device is a stand-in chip that
// records what it was asked (stand_in_chip.h).
#include "made_up_board.h"
#include "gpiochip.h"
#include "stand_in_chip.h"

#include <wiringPi.h>

#include <gtest/gtest.h>

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/gpio.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

const char bcm2835_chip[] = "label pinctrl-bcm2835\nlines 54\n";
const char bcm2711_chip[] = "label pinctrl-bcm2711\nlines 58\n";
const char rp1_chip[] = "label pinctrl-rp1\nlines 54\n";
const char firmware_chip[] = "label raspberrypi-exp-gpio\nlines 8\n";

// Adds word to a list of words.
void add_word(std::string &list, const std::string &word)
{
    if (!list.empty())
        list += ' ';
    list += word;
}

// What a run did, as one word: the register device whose words changed
// ("gpiomem", "mem", ...), the chip that was asked for GPIO4 as an output
// and driven HIGH ("gpiochip1"), or "nothing".
std::string path_taken(const std::string &root, const std::vector<std::string> &chips)
{
    std::string taken;
    for (const device_word &w : changed_words(root))
        if (taken.find(w.device) == std::string::npos)
            add_word(taken, w.device);
    for (const std::string &chip : chips) {
        const std::string events = chip_events(root, chip);
        if (events == "request 4 flags 0x0\noutput 4 0\nlevel 4 1\n")
            add_word(taken, chip);
        else if (!events.empty())
            add_word(taken, std::string(chip).append(" asked: ").append(events));
    }
    return taken.empty() ? "nothing" : taken;
}

// Stand-in chips (dev name, facts) under root; then the tool's setup and
// pin must take the way taken, one word, or end with its refusal, the line
// after "<program>: ", with nothing written anywhere.
void expect_way(const char *why, const std::string &root,
                const std::vector<std::pair<std::string, std::string>> &chip_facts,
                const std::string &taken)
{
    std::vector<std::string> chips;
    for (const auto &[name, facts] : chip_facts) {
        make_stand_in_chip(root, name, facts);
        chips.push_back(name);
    }
    const child_run r = in_child(run_as::self, setup_and_set_pin, root);
    const bool refused = taken.find(' ') != std::string::npos;
    EXPECT_EQ(r.status, refused ? 1 : 0) << why << ": " << r.err;
    EXPECT_EQ(r.err, refused ? line_of(taken, root) : "") << why;
    EXPECT_EQ(path_taken(root, chips), refused ? "nothing" : taken) << why;
}

// Where /dev/mem is missing too, iomem=relaxed would not help.
const char bcm_no_parameter[] =
    "no '<root>/dev/gpiomem', and this kernel lets a released pin go back to input: use one that "
    "keeps it (6.10 or later, booted with pinctrl_bcm2835.persist_gpio_outputs=1)";
const char bcm_back_to_input[] =
    "no '<root>/dev/gpiomem': boot with pinctrl_bcm2835.persist_gpio_outputs=1, which opens the "
    "pins' character device and nothing else";

TEST(BoardPaths, TakesTheFirstWayThatServes)
{
    const struct {
        const char *why;
        const char *tree;
        unsigned devices;
        const char *module; // whose persist_gpio_outputs is given; nullptr: none
        const char *parameter;
        std::vector<std::pair<std::string, std::string>> chips; // dev name, facts
        std::string taken; // or the refusal after "<program>: "
    } cases[] = {
        {"gpiomem comes first, where the chip would serve too",
         "3-model-b",
         gpiomem | mem,
         "pinctrl_bcm2835",
         "Y\n",
         {{"gpiochip0", bcm2835_chip}},
         "gpiomem"},
        {"a kernel that keeps outputs: its chip, not /dev/mem",
         "3-model-b",
         mem,
         "pinctrl_bcm2835",
         "Y\n",
         {{"gpiochip0", bcm2835_chip}},
         "gpiochip0"},
        {"the chip is found by its label, not its number",
         "3-model-b",
         mem,
         "pinctrl_bcm2835",
         "Y\n",
         {{"gpiochip0", firmware_chip}, {"gpiochip1", bcm2835_chip}},
         "gpiochip1"},
        {"numbers sort as numbers: gpiochip2 before gpiochip10",
         "3-model-b",
         mem,
         "pinctrl_bcm2835",
         "Y\n",
         {{"gpiochip10", bcm2835_chip}, {"gpiochip2", bcm2835_chip}},
         "gpiochip2"},
        {"the BCM2711's chip has a label of its own",
         "4-model-b",
         mem,
         "pinctrl_bcm2835",
         "Y\n",
         {{"gpiochip0", bcm2835_chip}, {"gpiochip1", bcm2711_chip}},
         "gpiochip1"},
        {"a kernel that lets released lines go: /dev/mem",
         "3-model-b",
         mem,
         "pinctrl_bcm2835",
         "N\n",
         {{"gpiochip0", bcm2835_chip}},
         "mem"},
        {"a kernel before the parameter: /dev/mem",
         "3-model-b",
         mem,
         nullptr,
         "",
         {{"gpiochip0", bcm2835_chip}},
         "mem"},
        {"another driver's parameter says nothing of this one",
         "3-model-b",
         mem,
         "pinctrl_rp1",
         "Y\n",
         {{"gpiochip0", bcm2835_chip}},
         "mem"},
        {"a parameter of another word is not taken for Y",
         "3-model-b",
         mem,
         "pinctrl_bcm2835",
         "1\n",
         {{"gpiochip0", bcm2835_chip}},
         "mem"},
        {"a parameter of Y without the kernel's newline is not taken for Y",
         "3-model-b",
         mem,
         "pinctrl_bcm2835",
         "Y",
         {{"gpiochip0", bcm2835_chip}},
         "mem"},
        {"no chip with the label: /dev/mem",
         "4-model-b",
         mem,
         "pinctrl_bcm2835",
         "Y\n",
         {{"gpiochip0", bcm2835_chip}},
         "mem"},
        {"no way: the parameter is the remedy",
         "3-model-b",
         no_devices,
         "pinctrl_bcm2835",
         "N\n",
         {{"gpiochip0", bcm2835_chip}},
         std::string("cannot open '<root>/dev/mem': No such file or directory (") +
             bcm_back_to_input + ")"},
        {"no way on an older kernel: iomem=relaxed or a newer kernel",
         "3-model-b",
         no_devices,
         nullptr,
         "",
         {},
         std::string("cannot open '<root>/dev/mem': No such file or directory (") +
             bcm_no_parameter + ")"},
        {"no way, the chip missing",
         "3-model-b",
         no_devices,
         "pinctrl_bcm2835",
         "Y\n",
         {{"gpiochip0", firmware_chip}},
         "cannot open '<root>/dev/mem': No such file or directory (no '<root>/dev/gpiomem', and "
         "no GPIO chip labelled 'pinctrl-bcm2835')"},
        {"a Pi 5 on mainline: RP1's chip",
         "5-model-b",
         mem,
         "pinctrl_rp1",
         "Y\n",
         {{"gpiochip0", bcm2711_chip}, {"gpiochip4", rp1_chip}},
         "gpiochip4"},
        {"a Pi 5 with gpiomem0: the registers",
         "5-model-b",
         gpiomem0,
         "pinctrl_rp1",
         "Y\n",
         {{"gpiochip0", rp1_chip}},
         "gpiomem0"},
        {"a Pi 5 whose kernel lets lines go: refused, never /dev/mem",
         "5-model-b",
         mem,
         "pinctrl_rp1",
         "N\n",
         {{"gpiochip0", rp1_chip}},
         "cannot open '<root>/dev/gpiomem0': No such file or directory (nor "
         "'<root>/dev/rp1-gpiomem': boot with pinctrl_rp1.persist_gpio_outputs=1, which opens the "
         "pins' character device and nothing else)"},
        {"a Pi 5 takes RP1's parameter, not the BCM2835's",
         "5-model-b",
         mem,
         "pinctrl_bcm2835",
         "Y\n",
         {{"gpiochip0", rp1_chip}},
         "cannot open '<root>/dev/gpiomem0': No such file or directory (nor "
         "'<root>/dev/rp1-gpiomem': BCM2712 boards reach their header pins through RP1; use a "
         "Raspberry Pi OS kernel, which provides this device, or a kernel with the pinctrl-rp1 "
         "driver (6.17 or later))"},
        {"a Pi 5 whose kernel keeps lines, without RP1's chip",
         "5-model-b",
         mem,
         "pinctrl_rp1",
         "Y\n",
         {{"gpiochip0", bcm2835_chip}},
         "cannot open '<root>/dev/gpiomem0': No such file or directory (nor "
         "'<root>/dev/rp1-gpiomem', and no GPIO chip labelled 'pinctrl-rp1')"},
    };
    for (const auto &c : cases) {
        const std::string root = made_up_board(c.tree, c.devices);
        if (c.module != nullptr)
            make_parameter(root, c.module, c.parameter);
        expect_way(c.why, root, c.chips, c.taken);
    }
}

// The level a pin is made an output at: what it reads, so an output keeps
// the level it drives and an input turns into an output without an edge,
// as the register paths leave the latch alone. The request itself takes
// the line as it is, neither input nor output.
// Catches a way that passes without saying why, leaving the line to the
// way asked before it: where it is the first way its chip is asked, the
// run's one line would be empty, or another's. Each way of each chip, and
// the ways they share, on machines that lack what each needs: no devices,
// the pin driver's parameter absent, N, or Y with no chip of its label.
TEST(BoardPaths, EveryWayThatPassesSaysWhy)
{
    const struct {
        const char *tree, *module;
    } machines[] = {{"3-model-b", "pinctrl_bcm2835"}, {"5-model-b", "pinctrl_rp1"}};
    for (const auto &m : machines)
        for (const char *parameter : {"", "N\n", "Y\n"}) {
            const std::string root = made_up_board(m.tree, no_devices);
            if (parameter[0] != '\0')
                make_parameter(root, m.module, parameter);
            board::identity id;
            ASSERT_TRUE(board::identify(root.c_str(), &id)) << m.tree;
            std::vector<const board::driver *> ways{&board::kernel_lines};
            for (const board::driver *const *list :
                 {id.header_chip->first_ways, id.header_chip->last_ways})
                for (const board::driver *const *way = list; way != nullptr && *way != nullptr;
                     ++way)
                    ways.push_back(*way);
            int passed = 0;
            for (const board::driver *way : ways) {
                board::refusal why{};
                if (way->probe(root.c_str(), id, &why) != board::verdict::passes)
                    continue;
                ++passed;
                EXPECT_NE(why.what[0], '\0') << m.tree << ", parameter " << parameter;
            }
            // The gpiomem device and the character device, on each.
            EXPECT_EQ(passed, 2) << m.tree << ", parameter " << parameter;
        }
}

TEST(BoardPaths, AnOutputKeepsTheLevelItReads)
{
    for (const char *reads : {"0", "1"}) {
        const std::string root = made_up_board("3-model-b", no_devices);
        make_parameter(root, "pinctrl_bcm2835", "Y\n");
        make_stand_in_chip(root, "gpiochip0",
                           std::string(bcm2835_chip) + "reads 4 " + reads + "\n");
        const child_run r = in_child(
            run_as::self,
            [](const std::string &at) {
                board::state g;
                if (board::setup(at.c_str(), &g) != 0)
                    return 1;
                board::pin_mode(g, 7, OUTPUT);
                return 0;
            },
            root);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(chip_events(root, "gpiochip0"),
                  std::string("request 4 flags 0x0\noutput 4 ") + reads + "\n");
    }
}

// Any level but 0 is HIGH, as on the register paths (bcm_registers_test).
// The fault: only 1 taken for HIGH on the chip.
int level_written;

TEST(BoardPaths, EveryLevelButZeroIsHigh)
{
    for (const int level : {1, 2, -1, INT_MIN, INT_MAX, 0}) {
        const std::string root = made_up_board("3-model-b", no_devices);
        make_parameter(root, "pinctrl_bcm2835", "Y\n");
        make_stand_in_chip(root, "gpiochip0", bcm2835_chip);
        level_written = level;
        const child_run r = in_child(
            run_as::self,
            [](const std::string &at) {
                board::state g;
                if (board::setup(at.c_str(), &g) != 0)
                    return 1;
                board::pin_mode(g, 7, OUTPUT);
                board::digital_write(g, 7, level_written);
                return 0;
            },
            root);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(chip_events(root, "gpiochip0"),
                  std::string("request 4 flags 0x0\noutput 4 0\nlevel 4 ") +
                      (level != 0 ? "1" : "0") + "\n")
            << "level " << level;
    }
}

// The descriptors open in this process, /proc/self/fd's own among them.
int open_descriptors()
{
    DIR *d = opendir("/proc/self/fd");
    int count = 0;
    while (d != nullptr && readdir(d) != nullptr)
        ++count;
    if (d != nullptr)
        closedir(d);
    return count;
}

// Setup leaves open only the descriptors its state keeps (the mapped
// device, the chip), whichever way it takes or refuses: each way it asks closes what it opened to
// look. The fault: a chip opened to read its label, or a device found wanting, left open for the
// whole run, where a program the run starts inherits it.
TEST(BoardPaths, SetupKeepsOnlyTheDescriptorsItUses)
{
    const struct {
        const char *why;
        const char *tree;
        unsigned devices;
        const char *parameter;
        const char *chip; // the facts of gpiochip0
    } cases[] = {
        {"gpiomem, a chip there too", "3-model-b", gpiomem | mem, "Y\n", bcm2835_chip},
        {"the chip", "3-model-b", mem, "Y\n", bcm2835_chip},
        {"/dev/mem after a chip of another label", "3-model-b", mem, "Y\n", firmware_chip},
        {"/dev/mem where the chip would not keep the pin", "3-model-b", mem, "N\n", bcm2835_chip},
        {"refused, no way", "3-model-b", no_devices, "Y\n", firmware_chip},
    };
    for (const auto &c : cases) {
        const std::string root = made_up_board(c.tree, c.devices);
        make_parameter(root, "pinctrl_bcm2835", c.parameter);
        make_stand_in_chip(root, "gpiochip0", c.chip);
        const child_run r = in_child(
            run_as::self,
            [](const std::string &at) {
                const int before = open_descriptors();
                board::state g;
                board::setup(at.c_str(), &g);
                const int kept = (g.fd >= 0 ? 1 : 0) + (g.chip.fd >= 0 ? 1 : 0);
                const int left = open_descriptors() - before - kept;
                fprintf(stderr, "%d", left);
                return 0;
            },
            root);
        // Past the refusal's line, if any: the count of descriptors left.
        EXPECT_EQ(r.err.substr(r.err.find_last_of('\n') + 1), "0")
            << c.why << ": descriptors left beyond those kept: " << r.err;
    }
}

// The fault: a level the kernel refuses to drive is taken for written, and
// the run ends with status 0, the pin not as asked. One line naming the
// line and the kernel's reason, and status 1.
TEST(BoardPaths, ALevelTheKernelRefusesEndsTheRunWithStatusOne)
{
    const std::string root = made_up_board("3-model-b", mem);
    make_parameter(root, "pinctrl_bcm2835", "Y\n");
    make_stand_in_chip(root, "gpiochip0", std::string(bcm2835_chip) + "refuses 4 levels\n");
    const child_run r = in_child(run_as::self, setup_and_set_pin, root);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              line_of("cannot drive GPIO 4 of '<root>/dev/gpiochip0': Input/output error", root));
    EXPECT_EQ(chip_events(root, "gpiochip0"), "request 4 flags 0x0\noutput 4 0\n");
}

// A line the kernel or another program holds: one line naming the holder,
// exit status 1 from pinMode, and the line never asked for anything.
TEST(BoardPaths, RefusesALineAnotherConsumerHolds)
{
    const struct {
        const char *holder;
        std::string hint;
    } cases[] = {
        {"led-act", "the kernel gives it to 'led-act'; free it there first"},
        {"pinpulse", "the kernel gives it to 'pinpulse'; free it there first"},
    };
    for (const auto &c : cases) {
        const std::string root = made_up_board("3-model-b", mem);
        make_parameter(root, "pinctrl_bcm2835", "Y\n");
        make_stand_in_chip(root, "gpiochip0",
                           std::string(bcm2835_chip) + "held 4 " + c.holder + "\n");
        const child_run r = in_child(run_as::self, setup_and_set_pin, root);
        EXPECT_EQ(r.status, 1) << c.holder;
        EXPECT_EQ(r.err, line_of("cannot take GPIO 4 of '<root>/dev/gpiochip0': Device or "
                                 "resource busy (" +
                                     c.hint + ")",
                                 root));
        EXPECT_EQ(path_taken(root, {"gpiochip0"}), "nothing") << c.holder;
    }
}

// What the scheduling case's child asks for, and how its process was
// started: a timer slack it sets itself, and its policy.
int pin_asked;
const unsigned long slack_at_start = 50000;
int policy_at_start;

bool scheduling_as_started()
{
    return static_cast<unsigned long>(prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0)) == slack_at_start &&
           sched_getscheduler(0) == policy_at_start;
}

// The fault: the wait's scheduling step (a 1 ns timer slack, real-time
// priority where the process may have it, the capability) is taken before
// the pin is accepted, so a run on a number the board does not have, or on
// a line held elsewhere, takes it all the same; or the delay of a pulse on
// such a number takes it. The child exits 3 where it was taken.
TEST(BoardPaths, SchedulingIsTakenOnlyOnceAPinIsTaken)
{
    const struct {
        const char *why;
        int pin;
        const char *facts;
        int status;
    } cases[] = {
        {"a number the board does not have", 99, "", 0},
        {"a line held elsewhere", 7, "held 4 led-act\n", 1},
        {"a free line", 7, "", 3},
    };
    for (const auto &c : cases) {
        const std::string root = made_up_board("3-model-b", no_devices);
        make_parameter(root, "pinctrl_bcm2835", "Y\n");
        make_stand_in_chip(root, "gpiochip0", std::string(bcm2835_chip) + c.facts);
        pin_asked = c.pin;
        const child_run r = in_child(
            run_as::self,
            [](const std::string &at) {
                prctl(PR_SET_TIMERSLACK, slack_at_start, 0, 0, 0);
                policy_at_start = sched_getscheduler(0);
                // A held line ends the run in pinMode.
                atexit([] {
                    if (!scheduling_as_started())
                        _exit(3);
                });
                board::state g;
                if (board::setup(at.c_str(), &g) != 0)
                    return 2;
                board::pin_mode(g, pin_asked, OUTPUT);
                delayMicroseconds(1);
                return scheduling_as_started() ? 0 : 3;
            },
            root);
        EXPECT_EQ(r.status, c.status) << c.why << ": " << r.err;
    }
}

// An entry of the made-up /dev that leads to a device of this machine,
// which the made-up sysfs names as the kernel would name it.
void link_device(const std::string &root, const std::string &entry, const char *device,
                 const std::string &kernel_name)
{
    ASSERT_EQ(symlink(device, (root + "/dev/" + entry).c_str()), 0) << entry;
    name_in_sysfs(root, device, "DEVNAME=" + kernel_name + "\n");
}

// The run's status, with the devices it asked as chips on standard error.
int set_pin_and_tell_devices_asked(const std::string &root)
{
    const int status = setup_and_set_pin(root);
    fputs(devices_asked().c_str(), stderr);
    return status;
}

// The fault: an entry gpiochipN that leads to another device (a link to a
// serial port's tty) is opened to be asked, and opening a tty raises its
// port's DTR and RTS lines. It must be passed over unopened, by the name
// the kernel gives the device.
TEST(BoardPaths, AnEntryThatIsNoGpioChipIsNeverOpened)
{
    const std::string root = made_up_board("3-model-b", mem);
    make_parameter(root, "pinctrl_bcm2835", "Y\n");
    link_device(root, "gpiochip0", "/dev/null", "ttyS0");
    make_stand_in_chip(root, "gpiochip1", bcm2835_chip);
    const child_run r = in_child(run_as::self, set_pin_and_tell_devices_asked, root);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(path_taken(root, {"gpiochip1"}), "gpiochip1");
}

// The fault: a chip that cannot be asked for its own reason (here a device
// that sysfs names a chip but that answers as none) decides the way,
// though another chip could be asked and none has the label: the run is
// refused naming that chip, instead of going on to /dev/mem.
TEST(BoardPaths, AChipThatCannotBeAskedIsPassedOverWhereAnotherCanBe)
{
    const std::string root = made_up_board("3-model-b", mem);
    make_parameter(root, "pinctrl_bcm2835", "Y\n");
    make_stand_in_chip(root, "gpiochip0", firmware_chip);
    link_device(root, "gpiochip1", "/dev/full", "gpiochip1");
    const child_run r = in_child(run_as::self, setup_and_set_pin, root);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(path_taken(root, {"gpiochip0"}), "mem");
}

// The fault: the pin driver's parameter is opened blocking, unlike the
// device tree's files, so a FIFO in its place holds the run up for as long
// as nothing writes to it. It is a parameter that cannot be read: the
// character device does not serve, /dev/mem does. The child's alarm ends a
// run held up.
TEST(BoardPaths, AParameterThatIsAFifoNeverHoldsTheRunUp)
{
    const std::string root = made_up_board("3-model-b", mem);
    make_parameter(root, "pinctrl_bcm2835", "Y\n");
    const std::string parameter =
        root + "/sys/module/pinctrl_bcm2835/parameters/persist_gpio_outputs";
    ASSERT_EQ(unlink(parameter.c_str()), 0);
    ASSERT_EQ(mkfifo(parameter.c_str(), 0644), 0);
    make_stand_in_chip(root, "gpiochip0", bcm2835_chip);
    const child_run r = in_child(
        run_as::self,
        [](const std::string &at) {
            alarm(10);
            return setup_and_set_pin(at);
        },
        root);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(path_taken(root, {"gpiochip0"}), "mem");
}

// The fault: a device is opened without O_NOCTTY, so a tty in its place
// (here a pseudo-terminal where /dev/gpiomem should be, which sysfs names
// gpiomem) becomes the controlling terminal of a run that leads a session
// without one, and the terminal's hang-up and job-control signals reach it.
TEST(BoardPaths, NoDeviceBecomesTheControllingTerminal)
{
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const std::string root = made_up_board("3-model-b", no_devices);
    link_device(root, "gpiomem", ptsname(master), "gpiomem");
    const child_run r = in_child(
        run_as::self,
        [](const std::string &at) {
            if (setsid() < 0)
                return 2;
            board::state g;
            board::setup(at.c_str(), &g);
            const int terminal = open("/dev/tty", O_RDWR | O_NOCTTY);
            return terminal >= 0 ? 3 : 0;
        },
        root);
    close(master);
    EXPECT_EQ(r.status, 0) << r.err;
}

// The register ways reach the pins behind the kernel's back: before one
// takes a line, the kernel's chip of the header pins (found by its label)
// is asked who holds it, and a held line is refused as the character
// device refuses it, with no register written and nothing asked of the
// chip's lines. A free line, a line another chip holds, and a holder on
// another line leave the way as it was.
TEST(BoardPaths, RegisterWaysRefuseALineTheKernelHolds)
{
    const std::string busy = "cannot take GPIO 4 of '<root>/dev/";
    const std::string held = "': Device or resource busy (the kernel gives it to '";
    const struct {
        const char *why;
        const char *tree;
        unsigned devices;
        std::vector<std::pair<std::string, std::string>> chips; // dev name, facts
        std::string taken; // a way's one word, or the refusal after "<program>: "
    } cases[] = {
        {"/dev/gpiomem, a hog's line",
         "3-model-b",
         gpiomem | mem,
         {{"gpiochip0", std::string(bcm2835_chip) + "held 4 relay-hog\n"}},
         busy + "gpiochip0" + held + "relay-hog'; free it there first)"},
        {"/dev/mem, a driver's line",
         "3-model-b",
         mem,
         {{"gpiochip0", std::string(bcm2835_chip) + "held 4 w1-gpio\n"}},
         busy + "gpiochip0" + held + "w1-gpio'; free it there first)"},
        {"/dev/gpiomem on the BCM2711, its chip found by its label",
         "4-model-b",
         gpiomem,
         {{"gpiochip0", firmware_chip}, {"gpiochip1", std::string(bcm2711_chip) + "held 4 led0\n"}},
         busy + "gpiochip1" + held + "led0'; free it there first)"},
        {"/dev/gpiomem0, another run's line",
         "5-model-b",
         gpiomem0,
         {{"gpiochip4", std::string(rp1_chip) + "held 4 pinpulse\n"}},
         busy + "gpiochip4" + held + "pinpulse'; free it there first)"},
        {"/dev/rp1-gpiomem, a line in use that the kernel names no holder of",
         "5-model-b",
         rp1_gpiomem,
         {{"gpiochip0", std::string(rp1_chip) + "used 4\n"}},
         busy + "gpiochip0': Device or resource busy (another consumer holds it; free it there "
                "first)"},
        {"a free line",
         "3-model-b",
         gpiomem,
         {{"gpiochip0", std::string(bcm2835_chip) + "held 17 relay-hog\nused 5\n"}},
         "gpiomem"},
        {"a line of another chip",
         "3-model-b",
         mem,
         {{"gpiochip0", std::string(firmware_chip) + "held 4 led-pwr\n"}},
         "mem"},
        {"the BCM2835's label on a BCM2711",
         "4-model-b",
         gpiomem,
         {{"gpiochip0", std::string(bcm2835_chip) + "held 4 relay-hog\n"}},
         "gpiomem"},
        {"the BCM2712's own chip, not RP1's",
         "5-model-b",
         gpiomem0,
         {{"gpiochip0", std::string(bcm2711_chip) + "held 4 relay-hog\n"}, {"gpiochip4", rp1_chip}},
         "gpiomem0"},
    };
    for (const auto &c : cases) {
        expect_way(c.why, made_up_board(c.tree, c.devices), c.chips, c.taken);
    }
}

// Asks the stand-in chip at path what the library asks of it.
void ask_stand_in_once(const std::string &path)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0) << path;
    gpiochip_info chip{};
    gpio_v2_line_info line{};
    line.offset = 4;
    EXPECT_EQ(gpiochip::chip_ioctl(fd, GPIO_GET_CHIPINFO_IOCTL, &chip), 0);
    EXPECT_EQ(gpiochip::chip_ioctl(fd, GPIO_V2_GET_LINEINFO_IOCTL, &line), 0);
    close(fd);
}

// The fault: the question's buffers (the chip's paths, its line
// information, the refusal's line) take so much stack that a run under a
// small stack limit (ulimit -s 16) dies of SIGSEGV before it sets the pin
// or says who holds it.
TEST(BoardPaths, RegisterWaysAskOnASmallStack)
{
    const struct {
        const char *tree;
        const char *chip;
        unsigned devices;
        int status;
    } cases[] = {
        {"3-model-b", bcm2835_chip, gpiomem, 0},
        {"3-model-b", "label pinctrl-bcm2835\nlines 54\nheld 4 relay-hog\n", gpiomem, 1},
        {"3-model-b", "label pinctrl-bcm2835\nlines 54\nheld 4 relay-hog\n", mem, 1},
        {"5-model-b", "label pinctrl-rp1\nlines 54\nheld 4 relay-hog\n", gpiomem0, 1},
    };
    for (const auto &c : cases) {
        const std::string root = made_up_board(c.tree, c.devices);
        make_stand_in_chip(root, "gpiochip0", c.chip);
        // The stand-in's own first calls (C++ streams, each symbol resolved
        // by the dynamic linker on first use, which saves the whole vector
        // state) are made here, on the test's stack: only the library's
        // frames are counted against the small one.
        ask_stand_in_once(root + "/dev/gpiochip0");
        const child_run r = in_child(run_as::small_stack, setup_and_set_pin, root);
        EXPECT_EQ(r.signal, 0) << c.tree << " " << c.chip << ", on " << small_stack_size
                               << " bytes of stack";
        EXPECT_EQ(r.status, c.status) << c.tree << " " << c.chip << ": " << r.err;
        EXPECT_EQ(path_taken(root, {"gpiochip0"}) == "nothing", c.status != 0) << c.tree;
    }
}

// Where the chip cannot be opened (Debian gives it to root alone), the
// register way goes on unasked, as it did before it asked: the user's run
// is not refused for a chip it may not open.
TEST(BoardPaths, RegisterWaysGoOnWhereTheChipDoesNotOpen)
{
    const std::string root = made_up_board("3-model-b", gpiomem);
    make_stand_in_chip(root, "gpiochip0", std::string(bcm2835_chip) + "held 4 relay-hog\n", 0);
    // For nobody, where the tests run as root: the chip's mode alone stops
    // it, and stops its owner too, where they do not.
    chmod(root.c_str(), 0755);
    chmod((root + "/dev/gpiomem").c_str(), 0666);
    const child_run r = in_child(run_as::refused, setup_and_set_pin, root);
    chmod((root + "/dev/gpiochip0").c_str(), 0600); // for the test to read what was asked
    if (r.skipped)
        GTEST_SKIP() << r.err;
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(path_taken(root, {"gpiochip0"}), "gpiomem");
}

// Debian gives /dev/gpiochip* to root alone: a user is told how
// Raspberry Pi OS opens it to the gpio group, and /dev/mem, which a user
// cannot open either, is not tried.
TEST(BoardPaths, AChipTheUserMayNotOpenSaysHowToOpenIt)
{
    const std::string root = made_up_board("3-model-b", mem);
    make_parameter(root, "pinctrl_bcm2835", "Y\n");
    make_stand_in_chip(root, "gpiochip0", bcm2835_chip, 0);
    chmod(root.c_str(), 0755); // for nobody: the chip's own mode must stop it
    const child_run r = in_child(run_as::refused, setup_and_set_pin, root);
    chmod((root + "/dev/gpiochip0").c_str(), 0600); // for the test to read what was asked
    if (r.skipped)
        GTEST_SKIP() << r.err;
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, line_of("cannot open GPIO chip '<root>/dev/gpiochip0': Permission denied "
                             "(give it to the gpio group, as Raspberry Pi OS does, and add your "
                             "user to that group; or run as root)",
                             root));
    EXPECT_EQ(path_taken(root, {"gpiochip0"}), "nothing");
}

} // namespace
