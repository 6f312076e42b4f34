/*
 * Runs queued requests on a worker thread. Each push cancels the request before it, so the newest
 * request is the one that counts. A mutex guards the list, the stop flag and the running state
 * that params_queue shares with the worker's loop. The loop processes the front request while it
 * stays in the list, then pops it. A thread starts only when a push finds no loop running.
 */
#include "app/request_queue.h"

namespace io::queue {

bool params_queue::Push(request_ptr request) {
    std::lock_guard lock(mutex_);
    // The request being processed is still in the list, so a new push can cancel it too.
    if (!list_.empty()) list_.back()->Cancel();
    list_.push_back(std::move(request));
    return running_;
}

request_ptr params_queue::Pop() {
    std::lock_guard lock(mutex_);
    if (list_.empty()) return {};
    request_ptr front = std::move(list_.front());
    list_.pop_front();
    return front;
}

request_ptr params_queue::Front() {
    std::lock_guard lock(mutex_);
    return list_.empty() ? request_ptr() : list_.front();
}

bool params_queue::Empty() {
    std::lock_guard lock(mutex_);
    return list_.empty();
}

bool params_queue::Clear() {
    std::lock_guard lock(mutex_);
    list_.clear();
    return true;
}

void params_queue::RequestStop() {
    std::lock_guard lock(mutex_);
    stop_ = true;
}

void params_queue::CancelLast() {
    std::lock_guard lock(mutex_);
    if (!list_.empty()) list_.back()->Cancel();
}

bool params_queue::ResetStop() {
    std::lock_guard lock(mutex_);
    stop_ = false;
    return running_;
}

bool params_queue::UpdateRunning(bool finished) {
    std::lock_guard lock(mutex_);
    // Running needs pending requests, no stop asked for, and a handler that did not end the loop.
    running_ = !list_.empty() && !stop_ && !finished;
    return running_;
}

QueueWorker::~QueueWorker() {
    JoinIfOther(current_);
    for (std::thread& t : retired_) JoinIfOther(t);
}

void QueueWorker::JoinIfOther(std::thread& t) {
    if (t.joinable() && t.get_id() != std::this_thread::get_id()) t.join();
}

bool QueueWorker::Push(request_ptr request) {
    if (!queue_ || queue_->Push(std::move(request))) return queue_ != nullptr;
    // No loop is running: the previous thread has finished its loop (or never existed).
    if (current_.joinable()) {
        // The push comes from the loop's own thread, which cannot join itself.
        if (current_.get_id() == std::this_thread::get_id()) return false;
        current_.join();
    }
    return StartThread();
}

bool QueueWorker::StartThread() {
    // Claim the running state before the thread exists, so that a push racing with the start
    // does not start a second loop.
    if (!queue_->UpdateRunning(false)) return true;
    try {
        current_ = std::thread(&QueueWorker::Loop, queue_, handler_);
        return true;
    } catch (...) {
        // With finished set, this clears the running state claimed above.
        queue_->UpdateRunning(true);
        return false;
    }
}

void QueueWorker::Loop(queue* q, queue_handler* handler) {
    bool running = q->UpdateRunning(false);
    while (running) {
        bool finished = false;
        try {
            if (request_ptr request = q->Front()) handler->process(request);
            if (handler->PopAfterProcess())
                q->Pop();
            else
                finished = true;
        } catch (...) {
            q->Pop();  // a request whose run failed is dropped; the loop goes on
        }
        running = q->UpdateRunning(finished);
    }
}

void QueueWorker::Cancel(bool wait) {
    if (handler_) handler_->OnCancel(wait);
    if (queue_) queue_->CancelLast();
    // The cancelled thread is set aside, so a later push can start a new loop without waiting.
    if (current_.joinable()) retired_.push_back(std::move(current_));
    if (!wait) return;
    for (std::thread& t : retired_) JoinIfOther(t);
    // A thread that is joining itself stays joinable and is kept for the destructor.
    retired_.remove_if([](const std::thread& t) { return !t.joinable(); });
}

}  // namespace io::queue
