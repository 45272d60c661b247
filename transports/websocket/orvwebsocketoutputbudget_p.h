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
#include <cstdint>
#include <mutex>
#include <vector>

class OrvWebSocketOutputBudget
{
public:
    // Part of its connection, which withdraws it before it goes.
    struct Account
    {
        std::atomic<std::size_t> pending{0};
        std::atomic<bool> shed{false};
        // Closes the connection; called at most once, from any thread, under
        // the budget's lock (so the connection is still there): it must only
        // hand the close to the connection's loop.
        virtual void close() = 0;

    protected:
        virtual ~Account() = default;

    private:
        friend class OrvWebSocketOutputBudget;
        bool enrolled = false;
        std::uint32_t index = 0; // in m_accounts, under its lock
    };

    explicit OrvWebSocketOutputBudget(std::size_t limit) : m_limit(limit) {}

    std::size_t limit() const { return m_limit; }
    std::size_t total() const { return m_total.load(std::memory_order_relaxed); }

    void enroll(Account &account);
    // Takes what the account still has off the total and forgets it.
    void withdraw(Account &account);

    void add(Account &account, std::size_t bytes);
    void remove(Account &account, std::size_t bytes);

private:
    void shed();

    const std::size_t m_limit;
    std::atomic<std::size_t> m_total{0};
    std::mutex m_mutex;
    std::vector<Account *> m_accounts;
};
