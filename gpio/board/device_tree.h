/*
 * Reading the flattened device tree the kernel exports as files: one
 * directory per node, one file per property, values as the tree holds them
 * (strings NUL-terminated, numbers as big-endian 32-bit cells).
 *
 * Every path is taken under a root directory given by the caller: "/" on the
 * machine itself, a fixture directory in tests. The files come from
 * firmware and boot loaders, so nothing read is trusted: a property may be
 * missing, truncated, unterminated or far larger than any real one.
 */
#ifndef PINPULSE_DEVICE_TREE_H
#define PINPULSE_DEVICE_TREE_H

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

namespace dt {

// Room for every path built here; a longer one fails as ENAMETOOLONG.
constexpr size_t path_size = 512;

// root and relative joined with one slash between them into out; false
// (errno ENAMETOOLONG) when the result does not fit.
bool join_path(char *out, size_t size, const char *root, const char *relative);

// The device tree's directory under root: <root>/proc/device-tree (a link to
// the next one on a running system), else <root>/sys/firmware/devicetree/base.
// False with errno ENOENT when neither is a directory; false with the look-up's
// own errno (EACCES, ELOOP, ...) when one could not be looked at, its path
// then left in tree.
bool find_tree(const char *root, char *tree, size_t size);

// Reads the property at name, a path relative to the tree, into data.
// Returns its length, or -1 with errno: ENOENT when it is missing, EFBIG
// when it is longer than size (nothing of it is to be trusted then), EISDIR
// for a node, EINVAL for anything else that is no regular file, or why it
// could not be read (EACCES, EMFILE, EIO, ...).
ssize_t read_property(const char *tree, const char *name, uint8_t *data, size_t size);

// A property of exactly one cell; false with errno as read_property's, but
// ERANGE when it has any other size (EFBIG included).
bool read_cell(const char *tree, const char *name, uint32_t *value);

// The number of 32-bit cells that the addresses (property "#address-cells")
// or sizes ("#size-cells") of node's children take, as the kernel reads a
// tree: node's own property, else its nearest ancestor's up to the root,
// else 1. node is a path relative to the tree, "" for the root. False when
// one on the way is there but is not one cell, with errno ERANGE for a file
// of another size, EINVAL for one that is no regular file (a FIFO, a
// device), or why it could not be read; its name relative to the tree is
// then in name, path_size bytes.
bool cell_count(const char *tree, const char *node, const char *property, uint32_t *count,
                char *name);

// Where address, a bus address of a node's children, lies in its parent's
// address space, by the node's "ranges" (entries of child address, parent
// address and size, in the given cell counts, each 1 or 2), as the kernel
// translates it: through the first entry whose child range holds address,
// or one to one where ranges is empty. found, with *translated set; no
// entry holds it; or the length bytes from there would run past the end
// of the parent's address space (2^32 or 2^64, by its cell count).
enum class translation { found, not_mapped, wraps };
translation translate(const uint8_t *ranges, size_t size, uint32_t child_cells,
                      uint32_t parent_cells, uint32_t size_cells, uint64_t address, uint64_t length,
                      uint64_t *translated);

// s made fit to quote in a message, into out (cut to size): text from the
// tree comes from firmware, and a control byte in it could move the
// terminal's cursor, retitle its window or worse, so every byte outside
// printable ASCII shows as '?'. Returns out.
const char *printable(const char *s, char *out, size_t size);

// A string list (compatible and the like): true when it holds at least one
// string and every string, the last included, ends with its NUL.
bool is_string_list(const char *list, size_t size);

// The last string of a list that passed is_string_list (the first is the
// list itself).
const char *last_string(const char *list, size_t size);

// The node under the root node that holds the SoC's peripherals: "soc", or
// "soc@<unit address>" as newer kernels name it. Its name goes to node;
// false with errno ENOENT when there is none, or with why the tree could not
// be listed.
bool find_soc_node(const char *tree, char *node, size_t size);

} // namespace dt

#endif
