#include "device_tree.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <initializer_list>

namespace dt {

namespace {

bool is_directory(const char *path)
{
    struct stat st {};
    return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// A number of cells, as the tree holds it: big-endian 32-bit words.
uint64_t read_number(const uint8_t *p, uint32_t cells)
{
    uint64_t value = 0;
    for (uint32_t i = 0; i < cells * 4; ++i)
        value = (value << 8) | p[i];
    return value;
}

// A path that is not there, as opposed to one that could not be looked at.
bool is_missing(int error)
{
    return error == ENOENT || error == ENOTDIR;
}

} // namespace

bool join_path(char *out, size_t size, const char *root, const char *relative)
{
    const size_t root_length = strlen(root);
    const bool slash = root_length > 0 && root[root_length - 1] == '/';
    const int length = snprintf(out, size, slash ? "%s%s" : "%s/%s", root, relative);
    if (length < 0 || static_cast<size_t>(length) >= size) {
        errno = ENAMETOOLONG;
        return false;
    }
    return true;
}

bool find_tree(const char *root, char *tree, size_t size)
{
    for (const char *where : {"proc/device-tree", "sys/firmware/devicetree/base"}) {
        if (!join_path(tree, size, root, where))
            return false;
        struct stat st {};
        if (stat(tree, &st) != 0 && !is_missing(errno))
            return false;
        if (S_ISDIR(st.st_mode))
            return true;
    }
    errno = ENOENT;
    return false;
}

ssize_t read_property(const char *tree, const char *name, uint8_t *data, size_t size)
{
    char path[path_size];
    if (!join_path(path, sizeof path, tree, name))
        return -1;
    // Non-blocking and regular files only: whatever sits in the tree's
    // place must not be able to hang the run.
    const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return -1;
    struct stat st {};
    const int kind_error = fstat(fd, &st) != 0   ? errno
                           : S_ISDIR(st.st_mode) ? EISDIR
                           : S_ISREG(st.st_mode) ? 0
                                                 : EINVAL;
    if (kind_error != 0) {
        close(fd);
        errno = kind_error;
        return -1;
    }
    // One byte more than the buffer holds tells a property that fits
    // exactly from one that is longer.
    size_t length = 0;
    uint8_t extra = 0;
    int error = 0;
    for (;;) {
        uint8_t *to = length < size ? data + length : &extra;
        const size_t room = length < size ? size - length : 1;
        const ssize_t n = read(fd, to, room);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            error = errno;
        if (n <= 0)
            break;
        length += static_cast<size_t>(n);
        if (length > size) {
            error = EFBIG;
            break;
        }
    }
    close(fd);
    if (error != 0) {
        errno = error;
        return -1;
    }
    return static_cast<ssize_t>(length);
}

bool read_cell(const char *tree, const char *name, uint32_t *value)
{
    uint8_t cell[4];
    const ssize_t size = read_property(tree, name, cell, sizeof cell);
    if ((size >= 0 && size != 4) || (size < 0 && errno == EFBIG))
        errno = ERANGE;
    if (size != 4)
        return false;
    *value = static_cast<uint32_t>(read_number(cell, 1));
    return true;
}

bool cell_count(const char *tree, const char *node, const char *property, uint32_t *count,
                char *name)
{
    // node, then each parent: a path one component shorter each time.
    size_t length = strlen(node);
    for (;;) {
        const int n = length == 0 ? snprintf(name, path_size, "%s", property)
                                  : snprintf(name, path_size, "%.*s/%s", static_cast<int>(length),
                                             node, property);
        if (n < 0 || static_cast<size_t>(n) >= path_size) {
            errno = ENAMETOOLONG;
            return false;
        }
        if (read_cell(tree, name, count))
            return true;
        if (errno != ENOENT)
            return false;
        if (length == 0)
            break;
        while (length > 0 && node[length - 1] != '/')
            --length;
        while (length > 0 && node[length - 1] == '/')
            --length;
    }
    *count = 1;
    return true;
}

translation translate(const uint8_t *ranges, size_t size, uint32_t child_cells,
                      uint32_t parent_cells, uint32_t size_cells, uint64_t address, uint64_t length,
                      uint64_t *translated)
{
    if (child_cells < 1 || child_cells > 2 || parent_cells < 1 || parent_cells > 2 ||
        size_cells < 1 || size_cells > 2)
        return translation::not_mapped;
    uint64_t to = address;
    const size_t entry = (child_cells + parent_cells + size_cells) * size_t{4};
    bool mapped = size == 0;
    for (size_t at = 0; !mapped && at + entry <= size; at += entry) {
        const uint8_t *p = ranges + at;
        const uint64_t child = read_number(p, child_cells);
        const uint64_t parent = read_number(p + child_cells * size_t{4}, parent_cells);
        const uint64_t span = read_number(p + (child_cells + parent_cells) * size_t{4}, size_cells);
        // Written so that nothing wraps: the kernel's own test,
        // child <= address < child + span.
        if (address < child || address - child >= span)
            continue;
        if (__builtin_add_overflow(parent, address - child, &to))
            return translation::wraps;
        mapped = true;
    }
    if (!mapped)
        return translation::not_mapped;
    // The last byte must have an address in the parent's space too.
    const uint64_t top = parent_cells == 1 ? UINT32_MAX : UINT64_MAX;
    if (length > 0 && (to > top || length - 1 > top - to))
        return translation::wraps;
    *translated = to;
    return translation::found;
}

const char *printable(const char *s, char *out, size_t size)
{
    size_t i = 0;
    for (; s[i] != '\0' && i + 1 < size; ++i)
        out[i] = s[i] >= 0x20 && s[i] < 0x7f ? s[i] : '?';
    out[i] = '\0';
    return out;
}

bool is_string_list(const char *list, size_t size)
{
    if (size == 0 || list[0] == '\0' || list[size - 1] != '\0')
        return false;
    for (size_t i = 1; i < size; ++i)
        if (list[i] == '\0' && list[i - 1] == '\0')
            return false; // an empty string: no real list holds one
    return true;
}

const char *last_string(const char *list, size_t size)
{
    size_t start = size - 1;
    while (start > 0 && list[start - 1] != '\0')
        --start;
    return list + start;
}

bool find_soc_node(const char *tree, char *node, size_t size)
{
    DIR *dir = opendir(tree);
    if (dir == nullptr)
        return false;
    // "soc" if it is there, else the first "soc@..." in name order, so the
    // choice does not depend on the order the directory lists them in.
    bool found = false;
    bool exact = false;
    while (const dirent *entry = readdir(dir)) {
        const char *name = entry->d_name;
        const bool is_soc = strcmp(name, "soc") == 0;
        if (!is_soc && strncmp(name, "soc@", 4) != 0)
            continue;
        if (exact || (found && !is_soc && strcmp(name, node) >= 0) || strlen(name) >= size)
            continue;
        char path[path_size];
        if (!join_path(path, sizeof path, tree, name) || !is_directory(path))
            continue;
        memcpy(node, name, strlen(name) + 1);
        found = true;
        exact = is_soc;
    }
    closedir(dir);
    if (!found)
        errno = ENOENT;
    return found;
}

} // namespace dt
