#include "core/FreeMemory.h"

#include <atomic>
#include <malloc.h>

void KeepLargeBlocksOutOfArenas() {
    constexpr int LargeBlock = 1024 * 1024;
    mallopt(M_MMAP_THRESHOLD, LargeBlock);
}

void ReleaseFreeMemory() {
    // One thread trims at a time. A call that comes meanwhile makes it trim once more, since
    // what that caller freed may lie where the running pass has already looked.
    static std::atomic<int> requests{0};
    if (requests.fetch_add(1) > 0)
        return;
    for (;;) {
        malloc_trim(0);
        int onlyOurs = 1;
        if (requests.compare_exchange_strong(onlyOurs, 0))
            return;
        requests = 1; // one more pass serves every call that came during this one
    }
}
