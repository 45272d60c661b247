// OrvWebSocketOutputBudget: the bound on the output all connections of a
// server have queued but not yet written (maximumTotalPendingOutput).
//
// Each open connection has an account: what it queues is added, what its
// socket takes is taken off. When an addition passes the bound, the
// connections with the most waiting are shed (closed by their own loop,
// with the backlog warning) until the rest fits: many slow readers, each
// under its own limit, cannot together exhaust the host's memory.
//
// Thread safety: every function may be called from any thread; the
// connections of a server may run on several.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class OrvWebSocketOutputBudget
{
public:
    struct Account
    {
        std::atomic<std::size_t> pending{0};
        std::atomic<bool> shed{false};
        // Closes the connection; called at most once, from any thread.
        std::function<void()> close;
    };

    explicit OrvWebSocketOutputBudget(std::size_t limit) : m_limit(limit) {}

    std::size_t limit() const { return m_limit; }
    std::size_t total() const { return m_total.load(std::memory_order_relaxed); }

    void enroll(const std::shared_ptr<Account> &account);
    // Takes what the account still has off the total and forgets it.
    void withdraw(const std::shared_ptr<Account> &account);

    void add(Account &account, std::size_t bytes);
    void remove(Account &account, std::size_t bytes);

private:
    void shed();

    const std::size_t m_limit;
    std::atomic<std::size_t> m_total{0};
    std::mutex m_mutex;
    std::vector<std::shared_ptr<Account>> m_accounts;
};
