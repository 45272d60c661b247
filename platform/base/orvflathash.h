// OrvFlatHash: a hash table whose entries lie in one array.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

/// A hash table from Key to T that keeps its entries in one array, in the
/// order they came (an erased entry's place is taken by the last one), and
/// finds them through a compact index probed in order from the slot of a
/// key's hash: per slot one byte (empty, erased, or seven bits of the
/// entry's hash) and, apart, the entry's position.
///
/// For tables of many small entries that grow one by one: an insertion
/// appends its entry where the last one went and writes one slot of an index
/// small enough to stay in cache; a look-up reads the entry only when the
/// hashes agree; a growing table rebuilds its index from the array instead
/// of visiting nodes spread over the heap. Insertion and erasure may move
/// entries: references and iterators hold until the next change.
template<class Key, class T, class Hash = std::hash<Key>>
class OrvFlatHash
{
public:
    /// The entries: the key is not to be changed through an iterator.
    using value_type = std::pair<Key, T>;
    using iterator = typename std::vector<value_type>::iterator;             ///< iterates the entries
    using const_iterator = typename std::vector<value_type>::const_iterator; ///< iterates the entries, read only

    /// An empty table; it takes memory with its first entry.
    OrvFlatHash() = default;

    /// The number of entries.
    std::size_t size() const noexcept { return m_entries.size(); }
    /// Whether there is no entry.
    bool empty() const noexcept { return m_entries.empty(); }

    /// The first entry.
    iterator begin() { return m_entries.begin(); }
    /// Past the last entry.
    iterator end() { return m_entries.end(); }
    /// The first entry.
    const_iterator begin() const { return m_entries.begin(); }
    /// Past the last entry.
    const_iterator end() const { return m_entries.end(); }

    /// The entry of `key`, or end().
    iterator find(const Key &key)
    {
        const std::size_t slot = slotOf(key, mixed(key));
        return slot == npos ? end() : begin() + std::ptrdiff_t(m_positions[slot]);
    }
    /// The entry of `key`, or end().
    const_iterator find(const Key &key) const { return const_cast<OrvFlatHash *>(this)->find(key); }
    /// 1 when `key` has an entry, else 0.
    std::size_t count(const Key &key) const { return find(key) == end() ? 0 : 1; }

    /// The entry of `key`, added with a value-initialised T when there is none.
    T &operator[](const Key &key)
    {
        const std::size_t code = mixed(key);
        if (const std::size_t slot = slotOf(key, code); slot != npos)
            return m_entries[m_positions[slot]].second;
        if ((m_entries.size() + m_erased + 1) * 8 > m_tags.size() * 7)
            rebuild(m_entries.size() + 1);
        m_entries.emplace_back(key, T());
        const std::size_t slot = freeSlot(code);
        m_erased -= m_tags[slot] == Erased;
        m_tags[slot] = tagOf(code);
        m_positions[slot] = std::uint32_t(m_entries.size() - 1);
        return m_entries.back().second;
    }

    /// Erases the entry; the last entry takes its place. Gives the entry now
    /// there (end() when it was the last).
    iterator erase(const_iterator it)
    {
        const std::size_t position = std::size_t(it - m_entries.cbegin());
        const std::size_t slot = slotOf(it->first, mixed(it->first));
        m_tags[slot] = Erased;
        ++m_erased;
        const std::size_t last = m_entries.size() - 1;
        if (position != last) {
            const std::size_t moved = slotOf(m_entries[last].first, mixed(m_entries[last].first));
            m_positions[moved] = std::uint32_t(position);
            m_entries[position] = std::move(m_entries[last]);
        }
        m_entries.pop_back();
        return begin() + std::ptrdiff_t(position);
    }
    /// Erases the entry; as erase(const_iterator).
    iterator erase(iterator it) { return erase(const_iterator(it)); }
    /// Erases the entry of `key`, if any; how many it erased.
    std::size_t erase(const Key &key)
    {
        const auto it = find(key);
        if (it == end())
            return 0;
        erase(it);
        return 1;
    }

    /// Room for `count` entries without growing.
    void reserve(std::size_t count)
    {
        m_entries.reserve(count);
        if (count * 8 > m_tags.size() * 7)
            rebuild(count);
    }
    /// Erases every entry and gives the memory back.
    void clear() { OrvFlatHash().swap(*this); }
    /// Exchanges the entries of both tables.
    void swap(OrvFlatHash &other) noexcept
    {
        m_entries.swap(other.m_entries);
        m_tags.swap(other.m_tags);
        m_positions.swap(other.m_positions);
        std::swap(m_erased, other.m_erased);
    }

    /// Erases every entry for which `predicate` holds; how many it erased.
    template<class Predicate>
    friend std::size_t erase_if(OrvFlatHash &table, Predicate predicate)
    {
        std::size_t erased = 0;
        for (auto it = table.begin(); it != table.end();) {
            if (predicate(*it)) {
                it = table.erase(it);
                ++erased;
            } else {
                ++it;
            }
        }
        return erased;
    }

private:
    static constexpr std::uint8_t Empty = 0;
    static constexpr std::uint8_t Erased = 1;
    static constexpr std::size_t npos = std::size_t(-1);

    // Spread over every bit: hashes of addresses differ in their middle bits only.
    static std::size_t mix(std::size_t hash)
    {
        const std::uint64_t m = std::uint64_t(hash) * 0x9e3779b97f4a7c15ull;
        return std::size_t(m ^ (m >> 32));
    }
    static std::size_t mixed(const Key &key) { return mix(Hash()(key)); }
    // A full slot's byte: the top bit set, the top seven bits of the hash below it.
    static std::uint8_t tagOf(std::size_t code) { return std::uint8_t(0x80 | (std::uint64_t(code) >> 57)); }

    // The slot of `key`'s entry, or npos.
    std::size_t slotOf(const Key &key, std::size_t code) const
    {
        if (m_tags.empty())
            return npos;
        const std::uint8_t tag = tagOf(code);
        const std::size_t mask = m_tags.size() - 1;
        for (std::size_t i = code & mask;; i = (i + 1) & mask) {
            if (m_tags[i] == Empty)
                return npos;
            if (m_tags[i] == tag && m_entries[m_positions[i]].first == key)
                return i;
        }
    }
    // The first slot without an entry on the way of `code`; there is one, the load being bounded.
    std::size_t freeSlot(std::size_t code) const
    {
        const std::size_t mask = m_tags.size() - 1;
        std::size_t i = code & mask;
        while (m_tags[i] & 0x80)
            i = (i + 1) & mask;
        return i;
    }
    // An index for `count` entries at a load of at most a half, without erased slots.
    void rebuild(std::size_t count)
    {
        std::size_t capacity = 16;
        while (capacity < count * 2)
            capacity *= 2;
        m_tags.assign(capacity, Empty);
        m_positions.resize(capacity);
        m_erased = 0;
        for (std::size_t k = 0; k < m_entries.size(); ++k) {
            const std::size_t code = mixed(m_entries[k].first);
            const std::size_t slot = freeSlot(code);
            m_tags[slot] = tagOf(code);
            m_positions[slot] = std::uint32_t(k);
        }
    }

    std::vector<value_type> m_entries;
    // The index: empty, or a power of two of slots. A look-up of an absent
    // key, as an insertion makes, reads only the bytes.
    std::vector<std::uint8_t> m_tags;
    std::vector<std::uint32_t> m_positions; // where a full slot's entry is in m_entries
    std::size_t m_erased = 0;               // Erased slots, which probes go past
};
