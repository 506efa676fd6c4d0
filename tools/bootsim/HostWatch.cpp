// The host's opens and closes of the device from inotify. The notices are queued
// in order, so a host that closes and at once opens again is still seen to close.
#include "tools/bootsim/HostWatch.h"

#include <cerrno>
#include <sys/inotify.h>
#include <system_error>
#include <unistd.h>

namespace bootsim {

HostWatch::HostWatch()
{
    fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ < 0) {
        throw std::system_error(errno, std::generic_category(), "inotify_init1");
    }
}

HostWatch::~HostWatch()
{
    ::close(fd_);
}

void HostWatch::Watch(const std::string& device)
{
    if (watch_ >= 0) {
        // A device whose line has dropped has lost its watch already.
        inotify_rm_watch(fd_, watch_);
    }
    opens_ = 0;
    // The notice comes when an open file's last descriptor closes, so a host that
    // shares its descriptor with a child counts once, as one run.
    watch_ = inotify_add_watch(fd_, device.c_str(), IN_OPEN | IN_CLOSE);
    if (watch_ < 0) {
        throw std::system_error(errno, std::generic_category(), "watching " + device);
    }
}

std::vector<HostRunChange> HostWatch::Take()
{
    std::vector<HostRunChange> changes;
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(fd_, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return changes;
        }
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            // Notices of a device watched before still drain from the queue.
            if (event->wd != watch_) {
                continue;
            }
            if (event->mask & IN_OPEN) {
                if (opens_++ == 0) {
                    changes.push_back({++runs_, false});
                }
            } else if ((event->mask & IN_CLOSE) && opens_ > 0) {
                if (--opens_ == 0) {
                    changes.push_back({runs_, true});
                }
            }
        }
    }
}

}  // namespace bootsim
