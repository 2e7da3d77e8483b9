#include "bcm_registers.h"

#include <wiringPi.h>

namespace bcm {

namespace {

uint64_t read_cells(const uint8_t *p, int cells)
{
    uint64_t value = 0;
    for (int i = 0; i < cells * 4; ++i)
        value = (value << 8) | p[i];
    return value;
}

} // namespace

// NOLINTNEXTLINE(readability-non-const-parameter): written through a reference
void select_function(volatile uint32_t *block, int gpio, uint32_t function)
{
    if (gpio < 0 || gpio >= gpio_count)
        return;
    // The function select registers have no set/clear twins: this
    // read-modify-write is unavoidable, so it touches only this pin's bits.
    volatile uint32_t &fsel = block[gpfsel0 + static_cast<size_t>(gpio / 10)];
    const unsigned shift = static_cast<unsigned>(gpio % 10) * 3;
    fsel = (fsel & ~(7u << shift)) | ((function & 7u) << shift);
}

void write_level(volatile uint32_t *block, int gpio, int value)
{
    if (gpio < 0 || gpio >= gpio_count)
        return;
    const size_t bank = static_cast<size_t>(gpio / 32);
    block[(value != 0 ? gpset0 : gpclr0) + bank] = 1u << (gpio % 32);
}

void set_mode(volatile uint32_t *block, int gpio, int mode)
{
    if (mode == OUTPUT)
        select_function(block, gpio, function_output);
    else if (mode == INPUT)
        select_function(block, gpio, function_input);
}

block_address gpio_block_from_ranges(const uint8_t *ranges, size_t size, int child_cells,
                                     int parent_cells, int size_cells, uint64_t *address)
{
    if (child_cells < 1 || child_cells > 2 || parent_cells < 1 || parent_cells > 2 ||
        size_cells < 1 || size_cells > 2)
        return block_address::no_peripheral_bus;
    const size_t entry = static_cast<size_t>(child_cells + parent_cells + size_cells) * 4;
    for (size_t at = 0; at + entry <= size; at += entry) {
        const uint8_t *p = ranges + at;
        const uint64_t child = read_cells(p, child_cells);
        const uint64_t parent = read_cells(p + static_cast<size_t>(child_cells) * 4, parent_cells);
        const uint64_t length =
            read_cells(p + static_cast<size_t>(child_cells + parent_cells) * 4, size_cells);
        // Within the entry, written so that nothing can wrap: the block's
        // offset from the entry's start plus its size fit in length.
        if (child > peripheral_bus_address || peripheral_bus_address - child >= length ||
            gpio_offset + block_size > length - (peripheral_bus_address - child))
            continue;
        // The entry's last CPU address must exist; then so does every
        // address of the block, which lies within the entry.
        uint64_t last = 0;
        if (__builtin_add_overflow(parent, length - 1, &last))
            return block_address::wraps;
        *address = parent + (peripheral_bus_address - child) + gpio_offset;
        return block_address::found;
    }
    return block_address::no_peripheral_bus;
}

} // namespace bcm
