/*
 * Runs a per-thread event loop that polls an eventfd, the descriptors of event sources and watched
 * descriptors; each pass runs queued tasks and fires due timers. The loop's data lives in a shared
 * LoopState, so LoopHandle copies on other threads can post, wake, quit or check the loop under
 * its mutex, even after the EventLoop object is destroyed. Timers live in their loop's map and
 * also in a process-wide registry from timer id to loop, which lets KillThreadTimer work from any
 * thread. Time is either real (the steady clock since the loop's creation) or virtual, moved only
 * by AdvanceTo, AdvanceBy or auto-advance. Run and RunUntil nest, and each level consumes one Quit
 * request.
 */
#include "platform/ui/event_loop.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <vector>

namespace platform {

namespace {

// One counter across all loops, starting at 1, so 0 can stand for failure.
std::atomic<TimerId> g_next_timer_id{1};
// The clock kind for loops that ForThisThread creates, held as an int so it can be atomic.
std::atomic<int> g_default_clock{static_cast<int>(ClockKind::Real)};

std::uint64_t SteadyMs() {
    using namespace std::chrono;
    return static_cast<std::uint64_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

}  // namespace

struct TimerRecord {
    // Period in milliseconds, at least 1; deadline is absolute in the loop's clock.
    std::uint32_t period = 1;
    std::uint64_t deadline = 0;
    // Shared, so a firing can copy it out under the lock and call it after unlocking, while a kill
    // drops only its own reference.
    std::shared_ptr<EventLoop::TimerCallback> callback;
};

struct LoopState {
    std::thread::id owner = std::this_thread::get_id();
    ClockKind clock = ClockKind::Real;
    // Real time counts from here, so NowMs starts near 0.
    std::uint64_t start_ms = SteadyMs();
    int wake_fd = -1;

    // Guarded by mutex: everything other threads may touch.
    std::mutex mutex;
    std::condition_variable timer_done;
    bool closed = false;
    std::deque<std::function<void()>> tasks;
    std::map<TimerId, TimerRecord> timers;
    // The id of the timer whose callback is running, or 0; kills from other threads wait until it
    // changes.
    TimerId running_timer = 0;
    int quit_requests = 0;  // Quit() calls not yet consumed by a Run() level
    // Only the latest Quit code is kept, and every pending request returns it.
    int quit_code = 0;

    // Owner thread only.
    std::uint64_t virtual_now = 0;
    // When set, a blocking pass on a virtual clock jumps time to the next deadline instead of
    // waiting.
    bool auto_advance = false;
    // The number of Run and RunUntil levels now active.
    int depth = 0;
    struct Watch {
        WatchId id;
        int fd;
        short events;
        std::shared_ptr<EventLoop::FdCallback> callback;
    };
    std::vector<Watch> watches;
    WatchId next_watch = 1;
    // Not owned; callers add and remove them.
    std::vector<EventSource*> sources;

    std::uint64_t Now() const {
        // Virtual time moves only when set; real time is milliseconds since the loop was created.
        return clock == ClockKind::Virtual ? virtual_now : SteadyMs() - start_ms;
    }

    void Signal() const {
        // Adding 1 to the eventfd counter makes it readable, which ends a blocked poll; wake_fd is
        // -1 if eventfd failed or after destruction.
        if (wake_fd >= 0) {
            std::uint64_t one = 1;
            ssize_t r = ::write(wake_fd, &one, sizeof one);
            (void)r;  // a full counter still wakes the reader
        }
    }

    void DrainWake() const {
        std::uint64_t value = 0;
        // One read resets the counter to zero, however many signals came. The descriptor is
        // non-blocking, so a read with nothing pending returns at once.
        ssize_t r = ::read(wake_fd, &value, sizeof value);
        (void)r;
    }
};

namespace {

// Which loop owns each live timer, so that any thread can kill a timer by id.
std::mutex g_registry_mutex;
std::unordered_map<TimerId, std::weak_ptr<LoopState>>& TimerOwners() {
    // Allocated once and never deleted, so it can still be used by code running during exit.
    static auto* owners = new std::unordered_map<TimerId, std::weak_ptr<LoopState>>();
    return *owners;
}

// The first EventLoop built on a thread becomes its current loop until that loop is destroyed.
thread_local EventLoop* t_current = nullptr;

// Deletes, when a thread ends, the loop ForThisThread made for it. A thread key rather than a
// thread_local with a destructor: registering such a destructor takes memory, and the C library
// ends the process when it finds none.
struct OwnedLoopKey {
    pthread_key_t key{};
    bool made = false;
};
const OwnedLoopKey& OwnedLoops() {
    // Made once per process; if pthread_key_create fails, made stays false.
    static const OwnedLoopKey owned = [] {
        OwnedLoopKey k;
        k.made = pthread_key_create(&k.key,
                                    [](void* loop) { delete static_cast<EventLoop*>(loop); }) == 0;
        return k;
    }();
    return owned;
}

void ForgetTimer(TimerId id) {
    std::lock_guard lock(g_registry_mutex);
    TimerOwners().erase(id);
}

bool KillInState(LoopState& state, TimerId id) {
    TimerRecord removed;  // its callback is destroyed after the lock is released
    std::unique_lock lock(state.mutex);
    auto it = state.timers.find(id);
    bool found = it != state.timers.end();
    if (found) {
        removed = std::move(it->second);
        state.timers.erase(it);
    }
    // The owner thread does not wait, because a callback killing its own timer would wait on
    // itself. Once the wait ends, the removed timer cannot be picked again.
    if (std::this_thread::get_id() != state.owner) {
        state.timer_done.wait(lock, [&] { return state.running_timer != id; });
    }
    return found;
}

}  // namespace

bool LoopHandle::Post(std::function<void()> task) const {
    // A handle with no state, or an empty task, is refused.
    if (!state_ || !task) return false;
    {
        std::lock_guard lock(state_->mutex);
        if (state_->closed) return false;
        state_->tasks.push_back(std::move(task));
        state_->Signal();  // under the lock: the owner closes the descriptor under it
    }
    return true;
}

bool LoopHandle::Wake() const {
    if (!state_) return false;
    std::lock_guard lock(state_->mutex);
    if (state_->closed) return false;
    state_->Signal();
    return true;
}

bool LoopHandle::Quit(int code) const {
    if (!state_) return false;
    {
        std::lock_guard lock(state_->mutex);
        if (state_->closed) return false;
        // Requests add up, so two Quit calls end two nested levels.
        ++state_->quit_requests;
        state_->quit_code = code;
        state_->Signal();
    }
    return true;
}

bool LoopHandle::Alive() const {
    if (!state_) return false;
    std::lock_guard lock(state_->mutex);
    return !state_->closed;
}

EventLoop::EventLoop(ClockKind clock) : state_(std::make_shared<LoopState>()) {
    state_->clock = clock;
    // If eventfd fails, wake_fd stays -1: Signal does nothing, and poll ignores the negative
    // descriptor.
    state_->wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // Only the first loop on a thread becomes current.
    if (t_current == nullptr) t_current = this;
}

EventLoop::~EventLoop() {
    // Close drops tasks and timers first; the descriptor is then closed under the lock that Post
    // and Quit signal under.
    Close();
    std::lock_guard lock(state_->mutex);  // handles on other threads signal under this lock
    if (state_->wake_fd >= 0) ::close(state_->wake_fd);
    state_->wake_fd = -1;
    if (t_current == this) t_current = nullptr;
}

EventLoop* EventLoop::Current() {
    return t_current;
}

EventLoop& EventLoop::ForThisThread() {
    if (t_current != nullptr) return *t_current;
    // The new loop uses the clock set by SetDefaultClock.
    auto loop = std::make_unique<EventLoop>(static_cast<ClockKind>(g_default_clock.load()));
    // Without a key the loop stays until the process ends.
    if (OwnedLoops().made) pthread_setspecific(OwnedLoops().key, loop.get());
    // The constructor already made it the thread's current loop, so later calls return the same
    // loop.
    return *loop.release();
}

void EventLoop::SetDefaultClock(ClockKind clock) {
    g_default_clock = static_cast<int>(clock);
}

LoopHandle EventLoop::Handle() const {
    return LoopHandle(state_);
}
ClockKind EventLoop::Clock() const {
    return state_->clock;
}
bool EventLoop::OnOwnerThread() const {
    return std::this_thread::get_id() == state_->owner;
}

bool EventLoop::Post(Task task) {
    return Handle().Post(std::move(task));
}

void EventLoop::Wake() {
    Handle().Wake();
}

TimerId EventLoop::StartTimer(std::uint32_t period_ms, TimerCallback callback) {
    // An empty callback or a closed loop gives 0; in the closed case an id is still used up.
    if (!callback) return 0;
    TimerId id = g_next_timer_id.fetch_add(1);
    {
        std::lock_guard lock(state_->mutex);
        if (state_->closed) return 0;
        TimerRecord record;
        // A period of 0 becomes 1 ms.
        record.period = std::max<std::uint32_t>(period_ms, 1);
        record.deadline = state_->Now() + record.period;
        record.callback = std::make_shared<TimerCallback>(std::move(callback));
        state_->timers.emplace(id, std::move(record));
    }
    {
        std::lock_guard lock(g_registry_mutex);
        TimerOwners()[id] = state_;
    }
    // Waking the loop lets a blocked poll pick up the new, possibly earlier, deadline.
    state_->Signal();
    return id;
}

bool EventLoop::KillTimer(TimerId id) {
    if (id == 0) return false;
    // The id is removed from the registry first, then from this loop's timers.
    ForgetTimer(id);
    return KillInState(*state_, id);
}

bool EventLoop::KillThreadTimer(TimerId id) {
    if (id == 0) return false;
    std::shared_ptr<LoopState> state;
    {
        std::lock_guard lock(g_registry_mutex);
        auto it = TimerOwners().find(id);
        if (it == TimerOwners().end()) return false;
        // If the loop's state is gone, the entry is still erased and false is returned.
        state = it->second.lock();
        TimerOwners().erase(it);
    }
    return state && KillInState(*state, id);
}

LoopHandle EventLoop::TimerOwner(TimerId id) {
    std::lock_guard lock(g_registry_mutex);
    auto it = TimerOwners().find(id);
    if (it == TimerOwners().end()) return LoopHandle();
    return LoopHandle(it->second.lock());
}

WatchId EventLoop::WatchFd(int fd, short events, FdCallback callback) {
    // An invalid descriptor or an empty callback gives 0; watch ids count up from 1 in each loop.
    if (fd < 0 || !callback) return 0;
    WatchId id = state_->next_watch++;
    state_->watches.push_back({id, fd, events, std::make_shared<FdCallback>(std::move(callback))});
    return id;
}

void EventLoop::UnwatchFd(WatchId id) {
    auto& w = state_->watches;
    // Every watch with this id is removed; an unknown id changes nothing.
    w.erase(std::remove_if(w.begin(), w.end(), [id](const auto& x) { return x.id == id; }),
            w.end());
}

void EventLoop::AddSource(EventSource* source) {
    if (source == nullptr) return;
    auto& s = state_->sources;
    // A source that is already added is not added twice.
    if (std::find(s.begin(), s.end(), source) == s.end()) s.push_back(source);
}

void EventLoop::RemoveSource(EventSource* source) {
    auto& s = state_->sources;
    s.erase(std::remove(s.begin(), s.end(), source), s.end());
}

namespace {

// Runs the tasks queued so far (not those they post). Returns true when any ran.
bool RunTasks(LoopState& state) {
    std::deque<std::function<void()>> batch;
    {
        std::lock_guard lock(state.mutex);
        // Tasks run outside the lock, so they can post more and other threads are not blocked
        // meanwhile.
        batch.swap(state.tasks);
    }
    for (auto& task : batch) task();
    return !batch.empty();
}

// Fires the earliest timer that is due at `now`; returns true when one fired.
bool FireOneDueTimer(LoopState& state, std::uint64_t now) {
    TimerId id = 0;
    std::shared_ptr<EventLoop::TimerCallback> callback;
    {
        std::lock_guard lock(state.mutex);
        auto due = state.timers.end();
        // A linear scan finds the earliest due deadline; with ties, the lowest id wins because the
        // map is ordered by id and the comparison is strict.
        for (auto it = state.timers.begin(); it != state.timers.end(); ++it) {
            if (it->second.deadline <= now &&
                (due == state.timers.end() || it->second.deadline < due->second.deadline)) {
                due = it;
            }
        }
        if (due == state.timers.end()) return false;
        TimerRecord& record = due->second;
        // For example, period 10, deadline 100 and now 135: the deadline becomes 110, which is
        // still due, so it is reset to 145; missed ticks are not replayed.
        record.deadline += record.period;
        // A loop that fell behind catches up with one tick, as window timers coalesce.
        if (record.deadline <= now) record.deadline = now + record.period;
        id = due->first;
        callback = record.callback;
        // Set under the lock before the call, so a kill on another thread waits for the callback
        // to finish.
        state.running_timer = id;
    }
    (*callback)(id);
    {
        std::lock_guard lock(state.mutex);
        state.running_timer = 0;
    }
    // Wakes any kill waiting for this timer's callback to end.
    state.timer_done.notify_all();
    return true;
}

bool FireDueTimers(LoopState& state) {
    bool any = false;
    // now is read once, and each firing moves a deadline past it, so each timer fires at most once
    // per call.
    std::uint64_t now = state.Now();
    // Bound the work so that a flood of 1 ms timers cannot starve the rest of the loop.
    for (int i = 0; i < 64 && FireOneDueTimer(state, now); ++i) any = true;
    return any;
}

std::optional<std::uint64_t> NextDeadline(LoopState& state) {
    std::lock_guard lock(state.mutex);
    std::optional<std::uint64_t> next;
    for (const auto& [id, record] : state.timers) {
        if (!next || record.deadline < *next) next = record.deadline;
    }
    return next;
}

bool HasTasks(LoopState& state) {
    std::lock_guard lock(state.mutex);
    return !state.tasks.empty();
}

bool TakeQuit(LoopState& state, int* code) {
    std::lock_guard lock(state.mutex);
    if (state.quit_requests == 0) return false;
    --state.quit_requests;
    *code = state.quit_code;
    return true;
}

// True when a loop level should end: it takes one quit request (its code into `*code`), or the
// loop has been closed.
bool ShouldLeave(LoopState& state, int* code) {
    // A quit request is taken before closure is checked, so its code is returned.
    if (TakeQuit(state, code)) return true;
    std::lock_guard lock(state.mutex);
    return state.closed;
}

bool QuitPending(LoopState& state) {
    std::lock_guard lock(state.mutex);
    return state.quit_requests > 0;
}

}  // namespace

bool EventLoop::RunPending() {
    return RunOnce(false);
}

bool EventLoop::RunOnce(bool may_block) {
    LoopState& state = *state_;
    bool did = false;

    // Sources with buffered events need no wait.
    auto still_there = [&state](EventSource* s) {
        return std::find(state.sources.begin(), state.sources.end(), s) != state.sources.end();
    };
    // The loop walks a copy and rechecks membership, so a dispatch may add or remove sources.
    for (EventSource* source : std::vector<EventSource*>(state.sources)) {
        if (still_there(source) && source->Pending()) did = source->Dispatch() || did;
    }
    did = RunTasks(state) || did;
    did = FireDueTimers(state) || did;
    // The pass returns without polling when anything ran or a quit is pending, so Run can check
    // for the quit first.
    if (did || QuitPending(state)) return did;

    // Nothing ready: let idle sources (scripted input) produce work before blocking.
    for (EventSource* source : std::vector<EventSource*>(state.sources)) {
        if (still_there(source) && source->OnIdle()) return true;
    }

    int timeout = 0;
    // Blocking happens only when asked and no task is queued; otherwise the timeout stays 0 and
    // poll only checks.
    if (may_block && !HasTasks(state)) {
        auto next = NextDeadline(state);
        if (state.clock == ClockKind::Virtual) {
            if (next && state.auto_advance) {
                // Auto-advance jumps virtual time to the next deadline and fires the timers then
                // due.
                state.virtual_now = std::max(state.virtual_now, *next);
                return FireDueTimers(state);
            }
            timeout = -1;  // virtual time never passes by itself
        } else if (next) {
            std::uint64_t now = state.Now();
            // The wait is capped at 60 s. For example, next 1500 and now 1200 give 300 ms.
            timeout =
                *next <= now ? 0 : static_cast<int>(std::min<std::uint64_t>(*next - now, 60000));
        } else {
            timeout = -1;
        }
    }

    std::vector<pollfd> fds;
    // The wake descriptor is always at index 0, followed by the sources in polled_sources order
    // and then the watches; the loops below rely on this order.
    fds.push_back({state.wake_fd, POLLIN, 0});
    std::vector<EventSource*> polled_sources;
    for (EventSource* source : state.sources) {
        if (source->Fd() >= 0) {
            fds.push_back({source->Fd(), POLLIN, 0});
            polled_sources.push_back(source);
        }
    }
    // A copy of the watches keeps indices matched to fds even if callbacks add or remove watches.
    auto watches = state.watches;
    for (const auto& w : watches) fds.push_back({w.fd, w.events, 0});

    int n = ::poll(fds.data(), fds.size(), timeout);
    // Any error other than an interrupt ends the pass; an interrupted poll still runs tasks and
    // timers.
    if (n < 0 && errno != EINTR) return did;
    if (n > 0) {
        if (fds[0].revents) state.DrainWake();
        std::size_t i = 1;
        for (EventSource* source : polled_sources) {
            // A source removed by an earlier dispatch in this pass is skipped.
            if (fds[i++].revents && std::find(state.sources.begin(), state.sources.end(), source) !=
                                        state.sources.end()) {
                did = source->Dispatch() || did;
            }
        }
        for (const auto& w : watches) {
            short revents = fds[i++].revents;
            if (revents) {
                (*w.callback)(w.fd, revents);
                did = true;
            }
        }
    }
    // Work that the poll's callbacks queued, and timers that came due while waiting, run before
    // returning.
    did = RunTasks(state) || did;
    did = FireDueTimers(state) || did;
    return did;
}

int EventLoop::Run() {
    LoopState& state = *state_;
    // Each level runs until it takes one Quit request, returning its code, or the loop is closed,
    // returning 0.
    ++state.depth;
    int code = 0;
    while (!ShouldLeave(state, &code)) RunOnce(true);
    --state.depth;
    return code;
}

bool EventLoop::RunUntil(const std::function<bool()>& done) {
    LoopState& state = *state_;
    ++state.depth;
    bool result = false;
    int code = 0;
    while (true) {
        // done is checked before each pass; leaving by Quit or Close returns false.
        if (done()) {
            result = true;
            break;
        }
        if (ShouldLeave(state, &code)) break;
        RunOnce(true);
    }
    --state.depth;
    return result;
}

void EventLoop::Quit(int code) {
    Handle().Quit(code);
}

int EventLoop::Depth() const {
    return state_->depth;
}

std::uint64_t EventLoop::NowMs() const {
    return state_->Now();
}

void EventLoop::AdvanceBy(std::uint64_t ms) {
    // Relative to the current virtual time.
    AdvanceTo(state_->virtual_now + ms);
}

void EventLoop::AdvanceTo(std::uint64_t target) {
    LoopState& state = *state_;
    // On a real clock this does nothing.
    if (state.clock != ClockKind::Virtual) return;
    RunTasks(state);
    while (true) {
        auto next = NextDeadline(state);
        // Timers fire one at a time in deadline order, with time set to each deadline and their
        // tasks drained in between. For example, AdvanceTo(25) with a 10 ms timer due at 10 fires
        // at 10 and 20, then stops at 25.
        if (!next || *next > target) break;
        state.virtual_now = std::max(state.virtual_now, *next);
        FireOneDueTimer(state, state.virtual_now);
        while (RunTasks(state)) {
        }
    }
    // Virtual time never moves backwards.
    state.virtual_now = std::max(state.virtual_now, target);
    while (RunTasks(state)) {
    }
}

void EventLoop::SetAutoAdvance(bool on) {
    state_->auto_advance = on;
}

void EventLoop::Close() {
    std::vector<TimerId> ids;
    std::deque<std::function<void()>> dropped;  // destroyed outside the lock
    std::map<TimerId, TimerRecord> removed;
    {
        std::lock_guard lock(state_->mutex);
        // A second Close does nothing.
        if (state_->closed) return;
        state_->closed = true;
        dropped.swap(state_->tasks);
        for (const auto& [id, record] : state_->timers) ids.push_back(id);
        // Timers also move to a local map, so their callbacks are destroyed after unlocking and
        // later kills find nothing.
        removed.swap(state_->timers);
    }
    // Registry entries are removed so that TimerOwner and KillThreadTimer no longer find these
    // ids.
    for (TimerId id : ids) ForgetTimer(id);
}

std::uint64_t TickCountMs() {
    // The thread's current loop decides the time, virtual clock included; with no loop, it is the
    // raw steady clock in milliseconds.
    if (EventLoop* loop = EventLoop::Current()) return loop->NowMs();
    return SteadyMs();
}

}  // namespace platform
