/*
 * Finds the order of stores by letting them fault on read-only pages. stores_in_order fills the
 * block, sets the_log, installs note_store for SIGSEGV, protects the pages and only then calls
 * set_mode. Each noted fault opens one page, and the interrupted store runs again when the handler
 * returns. The handler gets at its data only through the_log, so one measurement can run at a
 * time.
 */
#include "store_order.h"

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

struct store_log {
    char *block = nullptr;
    char *start = nullptr; // the first page
    size_t length = 0;     // of the pages, from start
    size_t page = 0;
    char *open_page = nullptr;
    long offsets[16] = {};
    int count = 0;
};
store_log the_log;

extern "C" void note_store(int /*signal*/, siginfo_t *info, void * /*context*/)
{
    char *at = static_cast<char *>(info->si_addr);
    store_log &log = the_log;
    if (log.start == nullptr || at < log.start || at >= log.start + log.length || log.count == 16) {
        signal(SIGSEGV, SIG_DFL); // a fault of another kind: it comes again, and ends the run
        return;
    }
    // Rounds down to the page's start: with 4096-byte pages and a lead of 4000, a store at block
    // offset 200 lies 4200 bytes from start, so the page at 4096 is opened and 200 is noted.
    char *page = log.start + static_cast<size_t>(at - log.start) / log.page * log.page;
    // Closing the previous page makes a return to it fault again, so stores to pages A, B, A give
    // three offsets.
    if (log.open_page != nullptr)
        mprotect(log.open_page, log.page, PROT_READ);
    mprotect(page, log.page, PROT_READ | PROT_WRITE);
    log.open_page = page;
    log.offsets[log.count++] = static_cast<long>(at - log.block);
}

} // namespace

std::vector<long> stores_in_order(const register_memory &memory,
                                  void (*set_mode)(volatile uint32_t *, int, int), int gpio,
                                  int mode)
{
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t length = (memory.lead + memory.size + page - 1) / page * page;
    if (memory.lead >= page)
        return {-1};
    void *pages = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (pages == MAP_FAILED)
        return {-1};
    char *block = static_cast<char *>(pages) + memory.lead;
    for (const auto &w : memory.words)
        *reinterpret_cast<uint32_t *>(block + w.first) = w.second;
    the_log = store_log{block, static_cast<char *>(pages), length, page};
    struct sigaction note {
    }, before{};
    note.sa_sigaction = note_store;
    note.sa_flags = SA_SIGINFO;
    sigemptyset(&note.sa_mask);
    sigaction(SIGSEGV, &note, &before);
    // Protected only after the words are in place and the handler is installed, since either would
    // otherwise meet an unhandled fault. Reads stay allowed and are not noted.
    mprotect(pages, length, PROT_READ);
    set_mode(reinterpret_cast<volatile uint32_t *>(block), gpio, mode);
    sigaction(SIGSEGV, &before, nullptr);
    const store_log log = the_log;
    the_log = store_log{};
    munmap(pages, length);
    return std::vector<long>(log.offsets, log.offsets + log.count);
}
