#pragma once
// While it lives, the system "refuses" one thread start of the runtime: the
// one after Skip successful starts raises std::system_error as std::thread
// does when no thread can be made. Later starts succeed.
#include "runtime/UMultiThread.h"

#include <atomic>
#include <functional>
#include <system_error>
#include <thread>

class TThreadRefusal {
public:
    explicit TThreadRefusal(int Skip = 0)
    {
        sStartsLeft = Skip;
        sRefused = false;
        fPrevious = SetThreadStart(&Refusing);
    }
    ~TThreadRefusal() { SetThreadStart(fPrevious); }
    TThreadRefusal(const TThreadRefusal&) = delete;
    TThreadRefusal& operator=(const TThreadRefusal&) = delete;

    bool Refused() const { return sRefused.load(); }

private:
    static std::thread Refusing(std::function<void()> Body)
    {
        if (sStartsLeft.fetch_sub(1) == 0) {
            sRefused = true;
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        }
        return std::thread(std::move(Body));
    }

    static inline std::atomic<int> sStartsLeft{0};
    static inline std::atomic<bool> sRefused{false};
    TThreadStart fPrevious;
};
