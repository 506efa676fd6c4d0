// A blocking system call given a time limit: it runs on a thread of its own, and a
// caller that stops waiting leaves it to end there. Name resolution has no limit of
// its own, and a port's opening must not outlast its time limit for it.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace serial {

// The call's result, or none when it had not returned within the limit or keepWaiting
// (asked every slice while the call runs, when given) said no; discard then receives
// the result once the call ends, on the call's own thread.
template <typename Result>
std::optional<Result> CallWithin(std::chrono::milliseconds limit, std::function<Result()> call,
                                 std::function<void(Result&)> discard,
                                 const std::function<bool()>& keepWaiting = {},
                                 std::chrono::milliseconds slice = std::chrono::milliseconds{50})
{
    struct Shared {
        std::mutex mutex;
        std::condition_variable done;
        std::optional<Result> result;
        bool abandoned = false;
    };
    auto shared = std::make_shared<Shared>();
    std::thread([shared, call = std::move(call), discard = std::move(discard)] {
        Result result = call();
        std::lock_guard lock(shared->mutex);
        if (shared->abandoned) {
            discard(result);
            return;
        }
        shared->result = std::move(result);
        shared->done.notify_all();
    }).detach();
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::unique_lock lock(shared->mutex);
    for (;;) {
        const auto now = std::chrono::steady_clock::now();
        const auto until =
            keepWaiting ? std::min<std::chrono::steady_clock::time_point>(deadline, now + slice) : deadline;
        if (shared->done.wait_until(lock, until, [&] { return shared->result.has_value(); }))
            return std::move(shared->result);
        if (until >= deadline)
            break;
        // The question may run anything (a window's events): the call may end meanwhile.
        lock.unlock();
        const bool goOn = keepWaiting();
        lock.lock();
        if (!goOn || shared->result.has_value())
            break;
    }
    if (shared->result.has_value())
        return std::move(shared->result);
    shared->abandoned = true;
    return std::nullopt;
}

}  // namespace serial
