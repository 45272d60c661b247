// Connections between objects: the records behind OrvMetaObject::Connection,
// the per-object lists, and the machinery of emission and queued delivery.
//
// Locking: each object's connection data is guarded by one mutex of a fixed
// pool, chosen by the object's address. A record is changed only with the
// mutexes of both its sender and its receiver held (taken in address order),
// so a record read under either one is consistent, and an object whose record
// still names it is alive. No mutex is held while a slot runs. Emission takes
// the sender's mutex only to take a reference on the immutable list of the
// signal's connections; a change replaces that list (copy on write), so an
// emission in progress keeps iterating the list it took.
#pragma once

#include "platform/object/orvobject.h"
#include "platform/object/orvpointer.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

class OrvThread;

namespace OrvPrivate {

struct MethodData;

// Marks, for sender(), the delivery of a signal to `receiver` in this thread.
class SenderFrame
{
public:
    SenderFrame(const OrvObject *receiver, OrvObject *sender, int signalIndex);
    ~SenderFrame();
    SenderFrame(const SenderFrame &) = delete;
    SenderFrame &operator=(const SenderFrame &) = delete;
    static const SenderFrame *find(const OrvObject *receiver);

    const OrvObject *receiver;
    OrvObject *sender;
    int signalIndex;
    SenderFrame *previous;
};

// Copies of arguments made through their metatypes, for queued calls.
class MetaTypeArguments final : public QueuedArguments
{
public:
    // Copies arguments[k + 1] as a value of types[k].
    MetaTypeArguments(std::vector<OrvMetaType> types, void **arguments);
    ~MetaTypeArguments() override;

private:
    std::vector<OrvMetaType> m_types;
    std::vector<void *> m_array;
};

struct ConnectionRecord;

// The records of one list. Most signals have one receiver: one record is
// kept in place, more on the heap, so that connecting an object's signal
// makes one block for its list, not two.
class ConnectionRecords
{
public:
    ConnectionRecords() = default;
    ConnectionRecords(const ConnectionRecords &) = delete;
    ConnectionRecords &operator=(const ConnectionRecords &) = delete;
    ~ConnectionRecords() { delete[] m_heap; }

    void reserve(std::size_t count)
    {
        if (count <= capacity())
            return;
        auto *grown = new ConnectionRecord *[count];
        std::copy(begin(), end(), grown);
        delete[] m_heap;
        m_heap = grown;
        m_capacity = std::uint32_t(count);
    }
    void push_back(ConnectionRecord *record)
    {
        if (m_size == capacity())
            reserve(m_size * 2);
        data()[m_size++] = record;
    }
    bool empty() const { return m_size == 0; }
    std::size_t size() const { return m_size; }
    ConnectionRecord *front() const { return data()[0]; }
    ConnectionRecord *const *begin() const { return data(); }
    ConnectionRecord *const *end() const { return data() + m_size; }

private:
    std::size_t capacity() const { return m_heap ? m_capacity : 1; }
    ConnectionRecord **data() { return m_heap ? m_heap : &m_inline; }
    ConnectionRecord *const *data() const { return m_heap ? m_heap : &m_inline; }

    ConnectionRecord *m_inline = nullptr;
    ConnectionRecord **m_heap = nullptr;
    std::uint32_t m_capacity = 0; // of m_heap
    std::uint32_t m_size = 0;
};

// The connections of one signal, in connection order; never changed once published.
struct ConnectionList
{
    std::atomic<int> ref{1};
    // The own list of the one record it holds, inside that record: freed with it.
    bool inRecord = false;
    ConnectionRecords records;

    void addRef() { ref.fetch_add(1, std::memory_order_relaxed); }
    void deref();
};

struct ConnectionRecord
{
    std::atomic<int> ref{1};
    // How many connection lists hold the record; the slot object goes when
    // the last one does after disconnection, so no emission still uses it.
    std::atomic<int> listCount{0};
    OrvObject *sender = nullptr;
    std::atomic<OrvObject *> receiver{nullptr}; // null once disconnected
    // Queued calls already posted still run after the sender's destruction,
    // but not after an explicit disconnect or the receiver's destruction.
    WeakControl *receiverControl = nullptr;
    std::atomic<bool> cancelled{false};
    bool inSlotBlock = false;  // made in the room of its slot object's block
    bool ownListTaken = false; // `ownList` was published once (it is never reused)
    std::atomic<OrvThread *> receiverThread{nullptr};
    int signalIndex = -1;
    int methodIndex = -1;  // -1 for a slot object that is no reflected method
    int argumentCount = 0; // arguments the receiving end takes
    int type = Orv::AutoConnection;
    std::atomic<SlotObject *> slot{nullptr};
    // Given to OrvMetaObject::connect, for queued copies; seldom, so apart.
    std::unique_ptr<const std::vector<int>> argumentTypes;
    ConnectionRecord *previousIncoming = nullptr; // the receiver's list, under its lock
    ConnectionRecord *nextIncoming = nullptr;
    // The list of a signal whose first connection this is: the common case
    // of one receiver per signal then makes no block for the list.
    ConnectionList ownList;

    void addRef() { ref.fetch_add(1, std::memory_order_relaxed); }
    void deref();
    void releaseSlot();
};

struct ConnectionData
{
    std::vector<ConnectionList *> bySignal; // by absolute signal index; null when none
    // Bit (index % 64) set while signal `index` may have connections: the
    // lock-free test that keeps emissions without receivers cheap.
    std::atomic<std::uint64_t> signalMask{0};
    ConnectionRecord *incoming = nullptr;
};

OrvMetaObject::Connection connectIndex(const OrvObject *sender, int signalIndex, const OrvObject *receiver,
                                       int methodIndex, SlotObject *slot, int type, int argumentCount,
                                       std::vector<int> argumentTypes);
// Ends every connection from and to `object`; called by ~OrvObject.
void disconnectAll(OrvObject *object);
// Queued deliveries to `object` go to `thread` from now on.
void setReceiverThread(OrvObject *object, OrvThread *thread);

} // namespace OrvPrivate
