/*
 * Answers the GPIO requests of the code under test from a text file instead of hardware. A test
 * writes the facts with make_stand_in_chip, the code under test opens that file and passes its
 * descriptor to gpiochip::chip_ioctl, and chip_events then returns the lines that were added. What
 * is known of a line is read from the file again for each request. Only requested_lines and asked
 * are kept in memory, so they belong to one process, while the events in the file can be read by
 * another.
 */
#include "stand_in_chip.h"

#include "gpiochip.h"
#include "run_tool.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/gpio.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <map>
#include <sstream>

namespace {

// The requests the stand-in handed out: a line's descriptor (a duplicate
// of its chip's) and its offset.
std::map<int, unsigned> requested_lines;
std::string asked; // devices_asked()

bool is_plain_file(int fd)
{
    struct stat st {};
    // A failed fstat counts as not plain, so a bad descriptor reaches the real ioctl and gets its
    // errno from there.
    return fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

// Reads with pread at its own offset, because a line's descriptor is a duplicate that shares its
// file position with the chip's. A read error ends the text as the end of the file does.
std::string contents(int fd)
{
    std::string text;
    static char buffer[4096]; // off the stack, for the runs on a small one
    for (off_t at = 0;;) {
        const ssize_t n = pread(fd, buffer, sizeof buffer, at);
        if (n <= 0)
            return text;
        text.append(buffer, static_cast<size_t>(n));
        at += n;
    }
}

// The value of fact word for line (or for the chip, line < 0), "" if none.
std::string fact(int fd, const std::string &word, int line = -1)
{
    std::istringstream in(contents(fd));
    std::string key, rest;
    while (in >> key && std::getline(in, rest)) {
        rest.erase(0, rest.find_first_not_of(' '));
        if (key != word)
            continue;
        if (line < 0)
            return rest;
        const std::string number = std::to_string(line) + " ";
        if (rest.rfind(number, 0) == 0)
            return rest.substr(number.size());
    }
    return "";
}

// Whether a "used" fact names line.
bool is_used(int fd, int line)
{
    std::istringstream in(contents(fd));
    for (std::string key, rest; in >> key && std::getline(in, rest);)
        if (key == "used" && std::stoi(rest) == line)
            return true;
    return false;
}

// Writes at the current end of the file, so events stay in the order they were made, behind the
// facts. A failed write is only printed; the request that caused it still goes on.
void add_event(int fd, const std::string &event)
{
    struct stat st {};
    const std::string line = event + "\n";
    if (fstat(fd, &st) != 0 || pwrite(fd, line.data(), line.size(), st.st_size) < 0)
        perror("stand-in chip");
}

// snprintf cuts a long text to the field and always ends it with a null, as the kernel structures'
// fixed arrays need.
void copy_text(char *to, size_t size, const std::string &from)
{
    snprintf(to, size, "%s", from.c_str());
}

} // namespace

int gpiochip::chip_ioctl(int fd, unsigned long request, void *arg)
{
    if (!is_plain_file(fd)) {
        struct stat st {};
        if (fstat(fd, &st) == 0)
            asked += "asked " + std::to_string(major(st.st_rdev)) + ":" +
                     std::to_string(minor(st.st_rdev)) + "\n";
        return static_cast<int>(syscall(SYS_ioctl, fd, request, arg));
    }
    const auto line = requested_lines.find(fd);
    if (request == GPIO_GET_CHIPINFO_IOCTL) {
        auto *info = static_cast<gpiochip_info *>(arg);
        copy_text(info->name, sizeof info->name, "stand-in");
        copy_text(info->label, sizeof info->label, fact(fd, "label"));
        info->lines = static_cast<uint32_t>(strtoul(fact(fd, "lines").c_str(), nullptr, 10));
        return 0;
    }
    if (request == GPIO_V2_GET_LINEINFO_IOCTL) {
        auto *info = static_cast<gpio_v2_line_info *>(arg);
        const std::string holder = fact(fd, "held", static_cast<int>(info->offset));
        copy_text(info->consumer, sizeof info->consumer, holder);
        // A held line counts as used without a "used" fact of its own; a "used" fact alone leaves
        // the consumer empty.
        const bool used = !holder.empty() || is_used(fd, static_cast<int>(info->offset));
        info->flags = used ? GPIO_V2_LINE_FLAG_USED : 0;
        return 0;
    }
    if (request == GPIO_V2_GET_LINE_IOCTL) {
        auto *r = static_cast<gpio_v2_line_request *>(arg);
        const int offset = static_cast<int>(r->offsets[0]);
        // Only single-line requests are taken, which is why the values and masks further down look
        // at bit 0 alone. A refused request adds no event.
        if (r->num_lines != 1 || !fact(fd, "held", offset).empty() || is_used(fd, offset)) {
            errno = r->num_lines != 1 ? EINVAL : EBUSY;
            return -1;
        }
        char flags[32];
        snprintf(flags, sizeof flags, "0x%llx", static_cast<unsigned long long>(r->config.flags));
        add_event(fd, "request " + std::to_string(r->offsets[0]) + " flags " + flags);
        // The duplicate refers to the same open file, so later requests on the line find the same
        // facts and add to the same events. The caller gets a descriptor of its own to close.
        r->fd = dup(fd);
        requested_lines[r->fd] = r->offsets[0];
        return 0;
    }
    // Everything below acts on a line, so a chip's own descriptor, which was never handed out for
    // a line, ends here with ENOTTY.
    if (line == requested_lines.end()) {
        errno = ENOTTY;
        return -1;
    }
    const std::string offset = std::to_string(line->second);
    if (request == GPIO_V2_LINE_GET_VALUES_IOCTL) {
        auto *v = static_cast<gpio_v2_line_values *>(arg);
        // A line without a "reads" fact gives an empty string and so reads 0.
        v->bits = fact(fd, "reads", static_cast<int>(line->second)) == "1" ? 1 : 0;
        return 0;
    }
    if (request == GPIO_V2_LINE_SET_CONFIG_IOCTL) {
        const auto *c = static_cast<const gpio_v2_line_config *>(arg);
        if ((c->flags & GPIO_V2_LINE_FLAG_OUTPUT) != 0) {
            uint64_t value = 0;
            for (unsigned i = 0; i < c->num_attrs; ++i)
                if (c->attrs[i].attr.id == GPIO_V2_LINE_ATTR_ID_OUTPUT_VALUES)
                    value = c->attrs[i].attr.values & c->attrs[i].mask & 1;
            add_event(fd, "output " + offset + " " + std::to_string(value));
        } else {
            add_event(fd, "input " + offset);
        }
        return 0;
    }
    if (request == GPIO_V2_LINE_SET_VALUES_IOCTL) {
        // Checked before the event is added, so a refused level leaves no trace in the file.
        // Configuring the same line as an output does not look at this fact.
        if (fact(fd, "refuses", static_cast<int>(line->second)) == "levels") {
            errno = EIO;
            return -1;
        }
        const auto *v = static_cast<const gpio_v2_line_values *>(arg);
        add_event(fd, "level " + offset + " " + std::to_string(v->bits & v->mask & 1));
        return 0;
    }
    errno = ENOTTY;
    return -1;
}

void make_stand_in_chip(const std::string &root, const std::string &name, const std::string &facts,
                        int mode)
{
    const std::string path = root + "/dev/" + name;
    // O_EXCL makes a second chip of the same name an error, which is printed, instead of mixing
    // its facts with old events. The dev directory must exist already.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, mode);
    if (fd < 0 || write(fd, facts.data(), facts.size()) != static_cast<ssize_t>(facts.size()))
        perror(path.c_str());
    if (fd >= 0)
        close(fd);
    // The umask may have taken bits from the mode given to open; chmod sets it exactly.
    chmod(path.c_str(), static_cast<mode_t>(mode));
}

std::string devices_asked()
{
    return asked;
}

std::string chip_events(const std::string &root, const std::string &name)
{
    std::istringstream in(read_file(root + "/dev/" + name));
    std::string line, events;
    for (std::string key; std::getline(in, line);) {
        key = line.substr(0, line.find(' '));
        // A fact word added to the format must be added here too, or its lines would be returned
        // as events.
        if (key != "label" && key != "lines" && key != "held" && key != "used" && key != "reads" &&
            key != "refuses")
            events += line + "\n";
    }
    return events;
}

void make_parameter(const std::string &root, const std::string &module, const std::string &value)
{
    std::string path = root;
    for (const std::string part : {"sys", "module", module.c_str(), "parameters"}) {
        path += "/" + part;
        // The result is not checked, so levels that exist already are kept; a level that could not
        // be made shows up when open fails below.
        mkdir(path.c_str(), 0755);
    }
    path += "/persist_gpio_outputs";
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0444);
    if (fd < 0 || write(fd, value.data(), value.size()) != static_cast<ssize_t>(value.size()))
        perror(path.c_str());
    if (fd >= 0)
        close(fd);
}
