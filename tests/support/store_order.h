/*
 * The order of the stores a register operation makes, seen on plain memory:
 * its pages take no store, so the first store to a page faults; the handler
 * notes the store's offset, opens that page and closes the one it opened
 * before. A store that moves to another page is noted; later stores within
 * the same page are not, so the registers whose order a test proves must
 * lie in pages of their own: a block can be placed across a page boundary
 * for that.
 */
#ifndef PINPULSE_STORE_ORDER_H
#define PINPULSE_STORE_ORDER_H

#include <stddef.h>
#include <stdint.h>

#include <map>
#include <vector>

// The memory the operation is given, and what it holds before.
struct register_memory {
    size_t size;                    // bytes from the block's start
    size_t lead;                    // where in its first page the block starts
    std::map<long, uint32_t> words; // byte offset -> word before the call; 0 elsewhere
};

// The byte offsets (from the block's start) of the stores that
// set_mode(block, gpio, mode) makes, in their order; {-1} where the memory
// could not be made.
std::vector<long> stores_in_order(const register_memory &memory,
                                  void (*set_mode)(volatile uint32_t *, int, int), int gpio,
                                  int mode);

#endif
