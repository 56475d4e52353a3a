// An unbounded many-senders, one-receiver channel: the one way back from workers to the GUI.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

namespace tv {

namespace detail {
template <class T>
struct ChannelState {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<T> queue;
    bool receiver_alive = true;
    std::size_t senders = 0;
};
}  // namespace detail

// Copyable; every copy counts as one more sender. Safe to use from any thread.
template <class T>
class Sender {
public:
    Sender() = default;
    explicit Sender(std::shared_ptr<detail::ChannelState<T>> s) : state_(std::move(s)) { attach(); }
    Sender(const Sender& o) : state_(o.state_) { attach(); }
    Sender(Sender&& o) noexcept : state_(std::move(o.state_)) {}
    Sender& operator=(Sender o) noexcept {
        std::swap(state_, o.state_);
        return *this;
    }
    ~Sender() { detach(); }

    // False when the receiver is gone (the window closed); the message is dropped then.
    bool send(T msg) const {
        if (!state_) {
            return false;
        }
        {
            std::lock_guard lock(state_->mutex);
            if (!state_->receiver_alive) {
                return false;
            }
            state_->queue.push_back(std::move(msg));
        }
        state_->ready.notify_one();
        return true;
    }

private:
    void attach() {
        if (state_) {
            std::lock_guard lock(state_->mutex);
            ++state_->senders;
        }
    }
    void detach() {
        if (state_) {
            {
                std::lock_guard lock(state_->mutex);
                --state_->senders;
            }
            state_->ready.notify_all();
        }
    }
    std::shared_ptr<detail::ChannelState<T>> state_;
};

// Move-only; its destruction makes every later send fail.
template <class T>
class Receiver {
public:
    Receiver() = default;
    explicit Receiver(std::shared_ptr<detail::ChannelState<T>> s) : state_(std::move(s)) {}
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&& o) noexcept {
        close();
        state_ = std::move(o.state_);
        return *this;
    }
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    ~Receiver() { close(); }

    std::optional<T> try_recv() {
        if (!state_) {
            return std::nullopt;
        }
        std::lock_guard lock(state_->mutex);
        return pop_locked();
    }

    // Waits until a message arrives, every sender is gone, or the deadline passes.
    std::optional<T> recv_until(std::chrono::steady_clock::time_point deadline) {
        if (!state_) {
            return std::nullopt;
        }
        std::unique_lock lock(state_->mutex);
        state_->ready.wait_until(lock, deadline,
                                 [&] { return !state_->queue.empty() || state_->senders == 0; });
        return pop_locked();
    }

    // True once every sender is gone and nothing is left to receive.
    bool disconnected() {
        if (!state_) {
            return true;
        }
        std::lock_guard lock(state_->mutex);
        return state_->senders == 0 && state_->queue.empty();
    }

private:
    std::optional<T> pop_locked() {
        if (state_->queue.empty()) {
            return std::nullopt;
        }
        std::optional<T> msg(std::move(state_->queue.front()));
        state_->queue.pop_front();
        return msg;
    }
    void close() {
        if (state_) {
            std::lock_guard lock(state_->mutex);
            state_->receiver_alive = false;
            state_->queue.clear();
        }
    }
    std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
    auto state = std::make_shared<detail::ChannelState<T>>();
    return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace tv
