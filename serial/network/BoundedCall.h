// A blocking system call given a time limit: it runs on a thread of its own, and a
// caller that stops waiting leaves it to end there. Name resolution has no limit of
// its own, and a port's opening must not outlast its time limit for it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace serial {

// The call's result, or none when it had not returned within the limit; discard
// then receives the result once the call ends, on the call's own thread.
template <typename Result>
std::optional<Result> CallWithin(std::chrono::milliseconds limit, std::function<Result()> call,
                                 std::function<void(Result&)> discard)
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
    std::unique_lock lock(shared->mutex);
    if (!shared->done.wait_for(lock, limit, [&] { return shared->result.has_value(); })) {
        shared->abandoned = true;
        return std::nullopt;
    }
    return std::move(shared->result);
}

}  // namespace serial
