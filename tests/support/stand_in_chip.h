// A stand-in for the kernel's GPIO character device: a plain file under a
// made-up machine's dev/ that says what the chip is, and to which every
// request, configuration and level a run makes is added as a line, so a
// test reads what the kernel was asked. Linked in place of the board
// library's chip_ioctl; descriptors of anything but a plain file go to the
// real ioctl(2), and are noted (devices_asked).
//
// The file, one fact a line:
//   label pinctrl-bcm2835     the chip's label
//   lines 54                  how many lines it has
//   held 4 led-act            line 4 is held by that consumer (EBUSY)
//   used 5                    line 5 is in use, the kernel giving no name
//   reads 17 1                line 17 reads 1 now (0 otherwise)
//   refuses 17 levels         a level written to line 17 fails (EIO)
// and what runs did, added after them:
//   request 17 flags 0x0      a line requested, with its flags
//   output 17 1               made an output at that level
//   input 17                  made an input
//   level 17 0                driven to that level
#ifndef PINPULSE_STAND_IN_CHIP_H
#define PINPULSE_STAND_IN_CHIP_H

#include <string>

// A chip file at <root>/dev/<name> holding facts (the lines above).
void make_stand_in_chip(const std::string &root, const std::string &name, const std::string &facts,
                        int mode = 0644);

// What runs did to the chip: its lines that are not facts.
std::string chip_events(const std::string &root, const std::string &name);

// The devices, other than a chip file, that this process asked as chips:
// "asked <major>:<minor>\n" for each.
std::string devices_asked();

// The pin driver's persist_gpio_outputs parameter of module under root,
// holding value ("Y\n", "N\n"...).
void make_parameter(const std::string &root, const std::string &module, const std::string &value);

#endif
