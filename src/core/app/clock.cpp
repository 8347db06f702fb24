#include "app/clock.h"

#include <algorithm>
#include <thread>

namespace zelvo {

bool RealClock::sleep_for(std::chrono::milliseconds duration, const std::atomic_bool* stop) {
    using namespace std::chrono;
    if (!stop) {
        std::this_thread::sleep_for(duration);
        return true;
    }
    // The stop flag is a plain atomic raised from the interface thread; short
    // slices keep Stop responsive without a condition variable per flag.
    const auto end = steady_clock::now() + duration;
    for (;;) {
        if (stop->load()) return false;
        const auto now = steady_clock::now();
        if (now >= end) return true;
        std::this_thread::sleep_for(std::min<steady_clock::duration>(end - now, milliseconds(50)));
    }
}

ClockPtr real_clock() {
    static ClockPtr clock = std::make_shared<RealClock>();
    return clock;
}

}  // namespace zelvo
