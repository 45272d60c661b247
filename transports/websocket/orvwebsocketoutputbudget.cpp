/*
 * Keeps one running total of the output queued across connections and, when an addition passes the
 * limit, closes those with the largest backlogs. add() and remove() touch only atomics until then;
 * the mutex guards the account list, which enroll() and withdraw() change and shed() walks.
 */
#include "transports/websocket/orvwebsocketoutputbudget_p.h"

#include <algorithm>

void OrvWebSocketOutputBudget::enroll(Account &account)
{
    const std::lock_guard lock(m_mutex);
    if (account.enrolled)
        return;
    account.enrolled = true;
    account.index = std::uint32_t(m_accounts.size());
    m_accounts.push_back(&account);
}

// In constant time: many connections come and go.
void OrvWebSocketOutputBudget::withdraw(Account &account)
{
    {
        const std::lock_guard lock(m_mutex);
        if (!account.enrolled)
            return;
        account.enrolled = false;
        // The last account fills the gap and takes over its index, so no other entry moves:
        // withdrawing index 1 of four puts the account from index 3 there.
        Account *moved = m_accounts.back();
        m_accounts[account.index] = moved;
        moved->index = account.index;
        m_accounts.pop_back();
    }
    m_total.fetch_sub(account.pending.exchange(0), std::memory_order_relaxed);
}

void OrvWebSocketOutputBudget::add(Account &account, std::size_t bytes)
{
    account.pending.fetch_add(bytes, std::memory_order_relaxed);
    // fetch_add gives the old total: with a limit of 100 and 90 queued, 10 more still fits and 11
    // sheds.
    if (m_total.fetch_add(bytes, std::memory_order_relaxed) + bytes > m_limit)
        shed();
}

void OrvWebSocketOutputBudget::remove(Account &account, std::size_t bytes)
{
    // Never below zero: a withdrawn account has given its share back already.
    std::size_t had = account.pending.load(std::memory_order_relaxed);
    std::size_t taken = 0;
    do {
        taken = std::min(had, bytes);
    } while (!account.pending.compare_exchange_weak(had, had - taken, std::memory_order_relaxed));
    m_total.fetch_sub(taken, std::memory_order_relaxed);
}

void OrvWebSocketOutputBudget::shed()
{
    const std::lock_guard lock(m_mutex);
    std::size_t total = m_total.load(std::memory_order_relaxed);
    // Those already shed are on their way out: what they hold will go.
    std::vector<Account *> candidates;
    for (Account *account : m_accounts) {
        if (account->shed.load(std::memory_order_relaxed))
            total -= std::min(total, account->pending.load(std::memory_order_relaxed));
        else
            candidates.push_back(account);
    }
    std::sort(candidates.begin(), candidates.end(), [](const Account *a, const Account *b) {
        return a->pending.load(std::memory_order_relaxed) > b->pending.load(std::memory_order_relaxed);
    });
    // With a limit of 100 and backlogs of 60, 50 and 10, shedding the 60 leaves 60 and the loop
    // stops. The flag keeps a shed account out of later passes, so its close() is not called
    // again.
    for (Account *account : candidates) {
        if (total <= m_limit)
            break;
        const std::size_t pending = account->pending.load(std::memory_order_relaxed);
        if (pending == 0)
            break;
        account->shed = true;
        total -= std::min(total, pending);
        // Under the lock: a connection withdraws (under it) before it goes.
        account->close();
    }
}
