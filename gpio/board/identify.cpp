#include "identify.h"

#include "report.h"

#include <errno.h>
#include <string.h>

namespace board {

namespace {

const char elsewhere[] = "this build drives Raspberry Pi GPIO only; elsewhere use pinpulse-sim";

bool is_stepping_of(const char *s, const char *soc_string)
{
    const size_t length = strlen(soc_string);
    return strncmp(s, soc_string, length) == 0 && s[length] >= 'a' && s[length] <= 'z' &&
           s[length + 1] >= '0' && s[length + 1] <= '9' && s[length + 2] == '\0';
}

// Whether one compatible string names the SoC c.
bool names_soc(const char *s, const soc &c)
{
    if (strcmp(s, c.compatible) == 0 || (c.steppings && is_stepping_of(s, c.compatible)))
        return true;
    for (const char *const *board = c.boards; board != nullptr && *board != nullptr; ++board)
        if (strcmp(s, *board) == 0)
            return true;
    return false;
}

// The SoC one compatible string names, and its chip, into id; false for
// none.
bool find_soc(const char *s, identity *id)
{
    for (const chip *c : chips)
        for (size_t i = 0; i < c->soc_count; ++i)
            if (names_soc(s, c->socs[i])) {
                id->found = &c->socs[i];
                id->header_chip = c;
                return true;
            }
    return false;
}

} // namespace

bool identify(const char *root, identity *id)
{
    if (!dt::find_tree(root, id->tree, sizeof id->tree)) {
        if (errno != ENOENT) {
            report_error(nullptr, "cannot read the device tree at '%s': %s", id->tree,
                         strerror(errno));
            return false;
        }
        char where[dt::path_size];
        dt::join_path(where, sizeof where, root, "proc/device-tree");
        report_error(elsewhere, "no Raspberry Pi GPIO here: no device tree at '%s'", where);
        return false;
    }
    // Real lists are well under 100 bytes: one board string or a few, then
    // the SoC.
    char compatible[256];
    const ssize_t size = dt::read_property(
        id->tree, "compatible", reinterpret_cast<uint8_t *>(compatible), sizeof compatible);
    // Missing or far too long, it names no Raspberry Pi; a file that is
    // there but cannot be read says nothing about the machine.
    if (size < 0 && (errno == ENOENT || errno == EFBIG)) {
        report_error(elsewhere, "no Raspberry Pi GPIO here: cannot read '%s/compatible': %s",
                     id->tree, strerror(errno));
        return false;
    }
    if (size < 0) {
        report_error(nullptr, "cannot read '%s/compatible': %s", id->tree, strerror(errno));
        return false;
    }
    const size_t length = static_cast<size_t>(size);
    if (!dt::is_string_list(compatible, length)) {
        report_error(elsewhere,
                     "no Raspberry Pi GPIO here: '%s/compatible' is not a list of strings",
                     id->tree);
        return false;
    }
    // Most specific first: the first string that names a SoC decides.
    for (size_t at = 0; at < length; at += strlen(compatible + at) + 1)
        if (find_soc(compatible + at, id))
            break;
    if (id->found == nullptr) {
        const char *soc_string = dt::last_string(compatible, length);
        char board_text[128], soc_text[128];
        report_error(elsewhere,
                     "no Raspberry Pi GPIO here: the device tree names board '%s' with SoC '%s'",
                     dt::printable(compatible, board_text, sizeof board_text),
                     dt::printable(soc_string, soc_text, sizeof soc_text));
        return false;
    }
    // Only a missing revision is none. One that is there but unreadable, of
    // another size or no regular file (a FIFO, a device) could choose the
    // wrong layout, and so the wrong GPIO: a Model B revision 2 taken for
    // revision 1 drives GPIO 21 for wiringPi 2, not 27.
    uint32_t revision = 0;
    const char revision_name[] = "system/linux,revision";
    const bool has_revision = dt::read_cell(id->tree, revision_name, &revision);
    if (!has_revision && errno != ENOENT) {
        const char *reason = errno == ERANGE   ? "is not one 32-bit cell"
                             : errno == EINVAL ? "is not a regular file"
                                               : nullptr;
        if (reason != nullptr)
            report_error(nullptr, "cannot tell the board's revision: '%s/%s' %s", id->tree,
                         revision_name, reason);
        else
            report_error(nullptr, "cannot read '%s/%s': %s", id->tree, revision_name,
                         strerror(errno));
        return false;
    }
    id->header = pin_map::header_of(compatible, length, has_revision ? &revision : nullptr);
    return true;
}

} // namespace board
