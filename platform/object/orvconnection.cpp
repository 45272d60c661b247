/*
 * Keeps the signal connections between objects and carries each emission to its receivers. A
 * connection is one reference-counted record, reached from the sender through a list for each
 * signal and from the receiver through a linked chain; both are changed only with the striped
 * mutexes of the two objects held. Signal lists are replaced rather than edited, so an emission
 * takes references to the current ones under the sender's mutex, lets go of it and then calls or
 * queues the slots. Disconnecting clears the record's receiver, which a running emission tests
 * before each call.
 */
#include "platform/object/orvconnection_p.h"

#include "platform/base/orvlogging.h"
#include "platform/object/orvmetaobject_p.h"
#include "platform/object/orvobject_p.h"
#include "platform/object/orvposttoobject_p.h"
#include "platform/thread/orvthread.h"

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

using namespace OrvPrivate;

namespace {

constexpr size_t StripeCount = 131;
// Unrelated objects share these mutexes, and a std::mutex must not be locked twice by one thread.
// Code that holds one stripe must therefore not take another, except both together through
// PairLock.
std::mutex g_stripes[StripeCount];

std::mutex &stripeOf(const void *object)
{
    // Address 0x1000 shifts to 256, and 256 % 131 gives stripe 125; 0x1830 shifts to 387, which
    // lands on 125 as well. Different objects can thus have the same mutex.
    return g_stripes[(reinterpret_cast<std::uintptr_t>(object) >> 4) % StripeCount];
}

// The mutexes of two objects, taken in address order (once when they are the same).
class PairLock
{
public:
    PairLock(const void *a, const void *b) : m_first(&stripeOf(a)), m_second(&stripeOf(b))
    {
        // Compares the mutexes and not the objects, since two objects may share a stripe and
        // locking it twice would deadlock.
        if (m_first == m_second)
            m_second = nullptr;
        else if (m_second < m_first)
            std::swap(m_first, m_second);
        // With one fixed order, a thread connecting A to B and another connecting B to A both go
        // for the lower mutex first, so neither can hold what the other waits for.
        m_first->lock();
        if (m_second)
            m_second->lock();
    }
    ~PairLock()
    {
        if (m_second)
            m_second->unlock();
        m_first->unlock();
    }
    PairLock(const PairLock &) = delete;
    PairLock &operator=(const PairLock &) = delete;

private:
    std::mutex *m_first;
    std::mutex *m_second;
};

// References dropped after the locks are released: dropping the last one may
// destroy a functor, whose destructor may connect or disconnect.
struct Garbage
{
    // A Garbage must be declared before the PairLock of its scope: locals are destroyed in reverse
    // order, so the mutexes are released first and these references are dropped after that.
    std::vector<ConnectionList *> lists;
    std::vector<ConnectionRecord *> records;
    // Used when a unique connection turns out to exist already and the functor handed in is left
    // over.
    SlotObject *slot = nullptr;
    Garbage() = default;
    // A copy would drop the same references a second time.
    Garbage(const Garbage &) = delete;
    Garbage &operator=(const Garbage &) = delete;
    ~Garbage()
    {
        for (ConnectionList *list : lists)
            list->deref();
        for (ConnectionRecord *record : records)
            record->deref();
        if (slot)
            slot->deref();
    }
};

// Initial-exec: the library is linked, not loaded late, and delivery reads this often.
__attribute__((tls_model("initial-exec"))) thread_local SenderFrame *t_frames = nullptr;

// Null until the object takes part in its first connection, as sender or receiver, and null again
// after disconnectAll. The pointer may be tested without a lock, but reading the lists behind it
// needs the object's stripe.
ConnectionData *dataOf(const OrvObject *object)
{
    return OrvObjectPrivate::get(object)->connections.load(std::memory_order_acquire);
}

// Under the object's lock.
ConnectionData *ensureData(const OrvObject *object)
{
    auto &slot = const_cast<OrvObjectPrivate *>(OrvObjectPrivate::get(object))->connections;
    ConnectionData *data = slot.load(std::memory_order_relaxed);
    if (!data) {
        data = new ConnectionData;
        // Pairs with the acquire load in dataOf, which activate performs without the lock: a
        // thread that sees the pointer also sees the constructed data.
        slot.store(data, std::memory_order_release);
    }
    return data;
}

// Builds the mask anew instead of clearing one bit, because 64 bits serve a signal list of any
// length and a bit may stand for more than one signal. Needs the sender's lock.
void recomputeMask(ConnectionData *data)
{
    std::uint64_t mask = 0;
    for (size_t i = 0; i < data->bySignal.size(); ++i) {
        if (data->bySignal[i])
            mask |= signalBit(int(i));
    }
    data->signalMask.store(mask, std::memory_order_relaxed);
}

// Makes the list that replaces `old`, with one record added or left out, and returns null when
// nothing remains. `old` itself stays as it was, since emissions may be walking it; the caller
// must drop its reference. From {A, B} with A removed comes {B}, and B's listCount is 2 until the
// old list goes.
ConnectionList *listWith(const ConnectionList *old, ConnectionRecord *added, const ConnectionRecord *removed)
{
    // The first connection of a signal uses the list embedded in its record and saves an
    // allocation. ownListTaken is not reset, because an emission may still hold that list after it
    // has been replaced.
    if (!old && added && !added->ownListTaken) {
        added->ownListTaken = true;
        ConnectionList *own = &added->ownList;
        own->inRecord = true;
        own->records.push_back(added);
        // The record now refers to itself through its own list. The cycle ends when the list's
        // last reference goes and leaveList drops this one.
        added->addRef();
        added->listCount.fetch_add(1, std::memory_order_relaxed);
        return own;
    }
    auto *list = new ConnectionList;
    if (old) {
        list->records.reserve(old->records.size() + 1);
        for (ConnectionRecord *r : old->records) {
            if (r == removed)
                continue;
            list->records.push_back(r);
        }
    }
    if (added)
        list->records.push_back(added);
    // An empty list is not kept: a null entry is what recomputeMask and activate take to mean that
    // the signal has no connections.
    if (list->records.empty()) {
        delete list;
        return nullptr;
    }
    // Membership counts twice: the reference keeps the record alive, while listCount keeps its
    // slot alive, as leaveList shows.
    for (ConnectionRecord *r : list->records) {
        r->addRef();
        r->listCount.fetch_add(1, std::memory_order_relaxed);
    }
    return list;
}

// With the locks of the record's sender and receiver held.
void removeLocked(ConnectionRecord *record, Garbage &garbage)
{
    // Takes the record out of the sender's list and the receiver's chain, then clears its
    // receiver. Whatever this lets go of is put in `garbage`, so nothing is destroyed while the
    // locks are held.
    OrvObject *receiver = record->receiver.load(std::memory_order_relaxed);
    ConnectionData *senderData = dataOf(record->sender);
    if (senderData && record->signalIndex < int(senderData->bySignal.size())) {
        ConnectionList *&slot = senderData->bySignal[size_t(record->signalIndex)];
        if (ConnectionList *old = slot) {
            slot = listWith(old, nullptr, record);
            garbage.lists.push_back(old);
            // Only a signal that lost its last connection can change the mask.
            if (!slot)
                recomputeMask(senderData);
        }
    }
    if (receiver) {
        ConnectionData *receiverData = dataOf(receiver);
        // Without a predecessor the record is the head of the chain, so the head pointer moves on
        // instead.
        if (record->previousIncoming)
            record->previousIncoming->nextIncoming = record->nextIncoming;
        else if (receiverData)
            receiverData->incoming = record->nextIncoming;
        if (record->nextIncoming)
            record->nextIncoming->previousIncoming = record->previousIncoming;
        record->previousIncoming = record->nextIncoming = nullptr;
        garbage.records.push_back(record); // the receiver list's reference
    }
    // A null receiver is the mark of a disconnected record: deliver skips it, the handle turns
    // false and further attempts to disconnect it return false.
    record->receiver.store(nullptr, std::memory_order_release);
}

// Reads both ends without a lock, locks them and then looks again. Returns true only for the call
// that really removed the connection, so of two racing threads one gets false.
bool disconnectRecord(ConnectionRecord *record)
{
    for (;;) {
        OrvObject *sender = record->sender;
        OrvObject *receiver = record->receiver.load(std::memory_order_acquire);
        if (!receiver || !sender)
            return false;
        Garbage garbage;
        // Uses the two pointers only as addresses to pick stripes. Neither object may be
        // dereferenced before the check below has shown that the connection still stands.
        PairLock lock(sender, receiver);
        if (record->receiver.load(std::memory_order_relaxed) != receiver)
            continue; // changed before we got the locks
        // Stops calls that are already posted but have not run. disconnectAll does not set this
        // flag, so a call in a queue is not cancelled merely because its sender went away.
        record->cancelled.store(true, std::memory_order_release);
        removeLocked(record, garbage);
        return true;
    }
}

// Decides what counts as a duplicate for a unique connection. A method index is compared alone
// when there is one, so connections made by name and by member pointer to the same method match;
// otherwise the functors must compare equal.
bool sameTarget(const ConnectionRecord *record, int methodIndex, const SlotObject *slot)
{
    if (methodIndex >= 0)
        return record->methodIndex == methodIndex;
    const SlotObject *other = record->slot.load(std::memory_order_acquire);
    return slot && other && other->equals(*slot);
}

// --- queued delivery

struct QueuedCall
{
    ConnectionRecord *record;
    SlotObject *slot;
    OrvObject *sender;
    int signalIndex;
    // Null for a blocking call, where `arguments` points straight into the emitter's array and is
    // valid only while the emitter waits.
    std::unique_ptr<QueuedArguments> ownedArguments;
    void **arguments;

    QueuedCall(ConnectionRecord *r, SlotObject *s, OrvObject *from, int index, QueuedArguments *copies, void **direct)
        : record(r), slot(s), sender(from), signalIndex(index), ownedArguments(copies),
          arguments(copies ? copies->pointers() : direct)
    {
        // The connection may be removed while the call is in the queue, so the call keeps its own
        // references to the record and the slot.
        record->addRef();
        if (slot)
            slot->ref();
    }
    ~QueuedCall()
    {
        // The order matters: the copies may have been made by the slot, so they go first, and the
        // slot may lie in the same block as the record, so the record's reference is dropped last.
        ownedArguments.reset();
        if (slot)
            slot->deref();
        record->deref();
    }
    QueuedCall(const QueuedCall &) = delete;
    QueuedCall &operator=(const QueuedCall &) = delete;
};

// Posts the call to its receiver's thread, as the connection records it
// (emitters on other threads must not read the receiver itself); `finished`
// is released once the call has run or was dropped.
void postQueued(const std::shared_ptr<QueuedCall> &call, std::shared_ptr<void> finished = {})
{
    ConnectionRecord *record = call->record;
    record->receiverControl->addRef();
    // The thread is passed as a function, so it is read from the record when it is asked for, and
    // a change made by setReceiverThread in the meantime is seen.
    postToObject(
        record->receiverControl, [call] { return call->record->receiverThread.load(std::memory_order_acquire); },
        [call, finished](OrvObject *receiver) {
            // Runs in the receiver's thread, just before the call. It tests `cancelled` and not
            // the record's receiver, which is also cleared when the sender is destroyed.
            if (call->record->cancelled.load(std::memory_order_acquire))
                return; // disconnected since
            SenderFrame frame(receiver, call->sender, call->signalIndex);
            if (call->slot)
                call->slot->call(receiver, call->arguments);
            else
                receiver->orv_metacall(OrvMetaObject::InvokeMetaMethod, call->record->methodIndex, call->arguments);
        });
}

// Shared by the waiting emitter and the deleter that ends the wait, so it outlives whichever of
// them finishes first.
struct Completion
{
    std::mutex mutex;
    std::condition_variable condition;
    bool done = false;
};

// Posts one call to the receiver's thread. Without blocking, the arguments are copied first,
// because the emitter's values may be gone when the call runs. Without a thread nothing is posted
// and the emitter goes on.
void queue(ConnectionRecord *record, OrvThread *thread, OrvObject *sender, const MethodData &signal, int signalIndex,
           void **arguments, bool blocking)
{
    if (!thread)
        return;
    SlotObject *slot = record->slot.load(std::memory_order_acquire);
    QueuedArguments *copies = nullptr;
    if (!blocking) {
        if (slot) {
            copies = slot->copyArguments(arguments);
        } else {
            std::vector<OrvMetaType> types;
            types.reserve(size_t(record->argumentCount));
            // Copies only as many arguments as the receiving method takes. For a signal with two
            // parameters and a method with one, only arguments[1] is copied. Index 0 of the
            // signal's types and of the array belongs to the return value, hence k + 1.
            for (int k = 0; k < record->argumentCount; ++k) {
                const std::vector<int> *given = record->argumentTypes.get();
                const OrvMetaType type = given && k < int(given->size()) ? OrvMetaType((*given)[size_t(k)])
                                                                         : signal.metaType(k + 1);
                // A type that cannot be copied drops the whole call with a warning; other
                // connections of the same emission still go ahead.
                if (!type.isValid() || type.id() == OrvMetaType::Void) {
                    const OrvByteArray &name = signal.typeNames[size_t(k) + 1];
                    orvWarning(OrvObjectWarnings::CannotQueueArguments, name.constData());
                    return;
                }
                types.push_back(type);
            }
            copies = new MetaTypeArguments(std::move(types), arguments);
        }
    }
    auto call = std::make_shared<QueuedCall>(record, slot, sender, signalIndex, copies, arguments);
    if (!blocking) {
        postQueued(call);
        return;
    }
    // The emitting thread waits, so the arguments need no copies; the wait
    // ends when the call has run or was dropped.
    auto completion = std::make_shared<Completion>();
    {
        // Holds no object, only a deleter, which a shared_ptr runs even for a null pointer. It
        // fires when the last copy of the posted function is destroyed, so the wait also ends for
        // a call that is dropped without running.
        std::shared_ptr<void> finished(nullptr, [completion](void *) {
            std::lock_guard lock(completion->mutex);
            completion->done = true;
            completion->condition.notify_all();
        });
        // The pointer is moved, and the block closes before the wait: a copy left in this function
        // would keep the deleter from running and the emitter would wait for ever.
        postQueued(call, std::move(finished));
    }
    std::unique_lock lock(completion->mutex);
    // The predicate covers a call that finished before the wait began, as well as spurious
    // wakeups.
    completion->condition.wait(lock, [&] { return completion->done; });
}

// Walks a list the caller holds a reference to. Connections made by a slot during the walk go into
// a replacement list and are not called here, while removed ones are recognised by their null
// receiver.
void deliver(OrvObject *sender, const MethodData &signal, int signalIndex, const ConnectionList *list, void **arguments)
{
    OrvThread *current = nullptr;
    for (ConnectionRecord *record : list->records) {
        OrvObject *receiver = record->receiver.load(std::memory_order_acquire);
        if (!receiver)
            continue; // disconnected during this emission, or destroyed by an earlier slot
        bool direct = record->type == Orv::DirectConnection;
        OrvThread *receiverThread = nullptr;
        // For a direct connection neither thread is looked up. The current thread is fetched at
        // most once for the list in the usual case, when the first record that needs it appears.
        if (!direct) {
            if (!current)
                current = OrvThread::currentThread();
            receiverThread = record->receiverThread.load(std::memory_order_acquire);
            // An automatic connection is decided at each emission: the same signal is a plain call
            // when emitted in the receiver's thread and a queued one from elsewhere.
            if (record->type == Orv::AutoConnection)
                direct = receiverThread == current;
            else if (record->type == Orv::BlockingQueuedConnection && receiverThread == current) {
                // Waiting here would block the very thread that has to run the call, so the
                // connection is skipped.
                orvWarning("%s", OrvObjectWarnings::BlockingDeadlock);
                continue;
            }
        }
        if (!direct) {
            queue(record, receiverThread, sender, signal, signalIndex, arguments,
                  record->type == Orv::BlockingQueuedConnection);
            continue;
        }
        // Lets sender() and senderSignalIndex() answer inside the slot; it is taken off again when
        // this iteration ends.
        SenderFrame frame(receiver, sender, signalIndex);
        // The slot object wins over the method index when a record has both. The list being walked
        // counts in listCount, so the slot stays alive during the call even if it disconnects
        // itself.
        if (SlotObject *slot = record->slot.load(std::memory_order_acquire))
            slot->call(receiver, arguments);
        else
            receiver->orv_metacall(OrvMetaObject::InvokeMetaMethod, record->methodIndex, arguments);
    }
}

} // namespace

// ---------------------------------------------------------------------------
// Records

// The room a record takes in front of a slot object made by makeSlotObject.
constexpr std::size_t RecordRoom = (sizeof(ConnectionRecord) + alignof(std::max_align_t) - 1)
                                   / alignof(std::max_align_t) * alignof(std::max_align_t);

void ConnectionRecord::deref()
{
    if (ref.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        // Every other reference to the slot comes with one to the record, so
        // the slot has gone with this and its block may be freed.
        releaseSlot();
        if (receiverControl)
            receiverControl->deref();
        if (inSlotBlock) {
            // The slot and the record came from one allocation, so the destructor is run by hand
            // and the block is freed from its start, which is where the record lies.
            this->~ConnectionRecord();
            ::operator delete(static_cast<void *>(this));
        } else {
            delete this;
        }
    }
}

// Returns the address after the room, which is the record's size rounded up to the strictest
// standard alignment so that the slot stays aligned. A record of 100 bytes with an alignment of 16
// would take (100 + 15) / 16 * 16 = 112 bytes.
void *OrvPrivate::allocateWithRecordRoom(std::size_t size)
{
    return static_cast<char *>(::operator new(RecordRoom + size)) + RecordRoom;
}

void OrvPrivate::freeWithRecordRoom(void *slot) { ::operator delete(static_cast<char *>(slot) - RecordRoom); }

// Hands the space in front of the slot to a record, once. From then on the block belongs to the
// record, and destroy() must no longer free it.
void *SlotObject::takeRecordRoom()
{
    if (m_storage != Storage::RecordRoom)
        return nullptr;
    m_storage = Storage::WithRecord;
    // dynamic_cast to void * yields the start of the complete object, which is the address
    // allocateWithRecordRoom returned even if the SlotObject base lies further in.
    return static_cast<char *>(dynamic_cast<void *>(this)) - RecordRoom;
}

void SlotObject::destroy()
{
    // Both the storage kind and the block's address must be read before the destructor runs, since
    // the object is not there to ask afterwards.
    const Storage storage = m_storage;
    if (storage == Storage::OwnBlock) {
        delete this;
        return;
    }
    void *place = dynamic_cast<void *>(this);
    this->~SlotObject();
    // With a record, the record frees the block when it goes.
    if (storage == Storage::RecordRoom)
        freeWithRecordRoom(place);
}

// The exchange lets just one caller get the pointer, so the record's reference is dropped once
// although leaveList and the record's deref both come here.
void ConnectionRecord::releaseSlot()
{
    if (SlotObject *s = slot.exchange(nullptr, std::memory_order_acq_rel))
        s->deref();
}

namespace {

// A list that held `record` has gone.
void leaveList(ConnectionRecord *record)
{
    // The slot goes when the record is disconnected and no list holds it any more. An emission
    // that still has an old list thus keeps the functor, while a handle alone keeps the record but
    // not the functor.
    if (record->listCount.fetch_sub(1, std::memory_order_acq_rel) == 1
        && !record->receiver.load(std::memory_order_acquire))
        record->releaseSlot();
    record->deref();
}

} // namespace

void ConnectionList::deref()
{
    if (ref.fetch_sub(1, std::memory_order_acq_rel) != 1)
        return;
    if (inRecord) {
        // Lives in its one record, which this may free.
        leaveList(records.front());
        return;
    }
    for (ConnectionRecord *record : records)
        leaveList(record);
    delete this;
}

OrvMetaObject::Connection::Connection(const Connection &other) : d(other.d)
{
    if (d)
        d->addRef();
}

OrvMetaObject::Connection &OrvMetaObject::Connection::operator=(const Connection &other)
{
    // Takes the new reference before dropping the old one; in a self-assignment the record could
    // otherwise be destroyed in between.
    if (other.d)
        other.d->addRef();
    if (d)
        d->deref();
    d = other.d;
    return *this;
}

OrvMetaObject::Connection &OrvMetaObject::Connection::operator=(Connection &&other) noexcept
{
    if (this != &other) {
        if (d)
            d->deref();
        // Takes over the other handle's reference, so the count does not change.
        d = other.d;
        other.d = nullptr;
    }
    return *this;
}

OrvMetaObject::Connection::~Connection()
{
    if (d)
        d->deref();
}

// Holding a handle does not keep the connection up: it turns false as soon as either side
// disconnects or is destroyed.
OrvMetaObject::Connection::operator bool() const { return d && d->receiver.load(std::memory_order_acquire) != nullptr; }

// ---------------------------------------------------------------------------
// Sender frames and queued copies

SenderFrame::SenderFrame(const OrvObject *r, OrvObject *s, int index)
    : receiver(r), sender(s), signalIndex(index), previous(t_frames)
{
    // Frames form a stack for each thread, linked through `previous`. They must end in the reverse
    // order of their creation, which holds for locals.
    t_frames = this;
}

SenderFrame::~SenderFrame() { t_frames = previous; }

const SenderFrame *SenderFrame::find(const OrvObject *receiver)
{
    // Starts at the innermost frame, so when a slot of one receiver leads to another call on the
    // same receiver, the inner sender is found first.
    for (const SenderFrame *frame = t_frames; frame; frame = frame->previous) {
        if (frame->receiver == receiver)
            return frame;
    }
    return nullptr;
}

// Copies the arguments into an array laid out like the original: two arguments give three entries,
// with entry 0 null because a queued call has nowhere to return a value.
MetaTypeArguments::MetaTypeArguments(std::vector<OrvMetaType> types, void **arguments)
    : m_types(std::move(types)), m_array(m_types.size() + 1, nullptr)
{
    for (size_t k = 0; k < m_types.size(); ++k)
        m_array[k + 1] = m_types[k].create(arguments[k + 1]);
    m_pointers = m_array.data();
}

MetaTypeArguments::~MetaTypeArguments()
{
    // Entry k + 1 must be destroyed with type k, the one that created it.
    for (size_t k = 0; k < m_types.size(); ++k)
        m_types[k].destroy(m_array[k + 1]);
}

// ---------------------------------------------------------------------------
// Connecting

OrvMetaObject::Connection OrvPrivate::connectIndex(const OrvObject *senderObject, int signalIndex,
                                                   const OrvObject *receiverObject, int methodIndex, SlotObject *slot,
                                                   int type, int argumentCount, std::vector<int> argumentTypes)
{
    auto *sender = const_cast<OrvObject *>(senderObject);
    auto *receiver = const_cast<OrvObject *>(receiverObject);
    // This reference passes to the record, which drops it in its deref; the path that finds a
    // duplicate has to give it back itself.
    WeakControl *receiverControl = WeakControl::of(receiver);
    Garbage garbage;
    PairLock lock(sender, receiver);
    ConnectionData *senderData = ensureData(sender);
    ConnectionData *receiverData = ensureData(receiver);
    // The search and the insertion happen under the same locks, so two threads cannot both add the
    // same unique connection.
    if (type & Orv::UniqueConnection) {
        if (signalIndex < int(senderData->bySignal.size())) {
            if (const ConnectionList *list = senderData->bySignal[size_t(signalIndex)]) {
                for (const ConnectionRecord *record : list->records) {
                    if (record->receiver.load(std::memory_order_relaxed) == receiver
                        && sameTarget(record, methodIndex, slot)) {
                        // The function owns the slot it was given, and a refused connection must
                        // still let it go, after the locks.
                        garbage.slot = slot;
                        receiverControl->deref();
                        return OrvMetaObject::Connection();
                    }
                }
            }
        }
    }
    // Its first reference is the receiver list's.
    void *room = slot ? slot->takeRecordRoom() : nullptr;
    // Placement new puts the record into the slot's own block when there is room, so one
    // allocation serves both.
    ConnectionRecord *record = room ? new (room) ConnectionRecord : new ConnectionRecord;
    record->inSlotBlock = room != nullptr;
    record->sender = sender;
    record->receiver.store(receiver, std::memory_order_relaxed);
    record->receiverControl = receiverControl;
    // Emitters read this copy instead of the receiver itself. It is taken with the receiver's
    // stripe held, the same one setReceiverThread needs to update the records.
    record->receiverThread.store(OrvObjectPrivate::get(receiver)->thread.load(std::memory_order_acquire),
                                 std::memory_order_relaxed);
    record->signalIndex = signalIndex;
    record->methodIndex = methodIndex;
    record->argumentCount = argumentCount;
    // Uniqueness matters only while connecting. The bit must go, as deliver compares the type for
    // equality.
    record->type = type & ~int(Orv::UniqueConnection);
    record->slot.store(slot, std::memory_order_relaxed);
    if (!argumentTypes.empty())
        record->argumentTypes = std::make_unique<const std::vector<int>>(std::move(argumentTypes));

    if (int(senderData->bySignal.size()) <= signalIndex) {
        // Room for the first signals at once: an object connected for its
        // destruction and one notify signal then grows the list once.
        if (senderData->bySignal.capacity() == 0)
            senderData->bySignal.reserve(std::max<size_t>(size_t(signalIndex) + 1, 8));
        // Index 5 on an empty list gives six entries, the first five null for signals without
        // connections.
        senderData->bySignal.resize(size_t(signalIndex) + 1, nullptr);
    }
    ConnectionList *&list = senderData->bySignal[size_t(signalIndex)];
    ConnectionList *old = list;
    list = listWith(old, record, nullptr);
    if (old)
        garbage.lists.push_back(old);
    senderData->signalMask.fetch_or(signalBit(signalIndex), std::memory_order_relaxed);

    // New records go to the head of the receiver's chain, so no walk is needed and removal works
    // from the record's own links.
    record->nextIncoming = receiverData->incoming;
    if (receiverData->incoming)
        receiverData->incoming->previousIncoming = record;
    receiverData->incoming = record;

    record->addRef(); // the handle's
    return OrvMetaObject::Connection(record);
}

OrvMetaObject::Connection OrvMetaObject::connect(const OrvObject *sender, int signalIndex, const OrvObject *receiver,
                                                 int methodIndex, int type, int *types)
{
    if (!sender || !receiver)
        return Connection();
    const OrvMetaMethod signal = sender->metaObject()->method(signalIndex);
    if (!signal.isValid() || signal.methodType() != OrvMetaMethod::Signal)
        return Connection();
    const OrvMetaMethod method = receiver->metaObject()->method(methodIndex);
    // The signal's count stands in when a non-negative index has no reflected method; a negative
    // index without a method is refused.
    int argumentCount = signal.parameterCount();
    if (method.isValid()) {
        if (!checkConnectArgs(signal, method))
            return Connection();
        argumentCount = method.parameterCount();
    } else if (methodIndex < 0) {
        return Connection();
    }
    std::vector<int> argumentTypes;
    if (types)
        argumentTypes.assign(types, types + signal.parameterCount());
    return connectIndex(sender, signalIndex, receiver, methodIndex, nullptr, type, argumentCount,
                        std::move(argumentTypes));
}

OrvMetaObject::Connection OrvObject::connect(const OrvObject *sender, int signalIndex, const OrvObject *context,
                                             SlotObject *slot, OrvConnectionType type)
{
    if (!slot)
        return OrvMetaObject::Connection();
    const OrvMetaMethod signal = sender ? sender->metaObject()->method(signalIndex) : OrvMetaMethod();
    if (!context || !signal.isValid() || signal.methodType() != OrvMetaMethod::Signal) {
        // The caller gives its reference away in any case, so a refusal has to drop it here.
        slot->deref();
        return OrvMetaObject::Connection();
    }
    return connectIndex(sender, signalIndex, context, -1, slot, int(type), slot->argumentCount(), {});
}

// Clones are passed over, so the index found is that of the full method. The result counts from
// this class's own first method, as activate expects.
int OrvPrivate::localIndexOfMember(const OrvMetaObject &metaObject, const MemberKey &member, bool signalsOnly)
{
    const auto &methods = metaObject.d().methods;
    for (size_t i = 0; i < methods.size(); ++i) {
        const MethodData &method = methods[i];
        if (method.member->isClone || (signalsOnly && method.methodType != OrvMetaMethod::Signal))
            continue;
        if (method.isMember(member))
            return int(i);
    }
    return -1;
}

// Searches from the given class up through its bases and returns an index valid for the whole
// hierarchy: with an offset of 5, local method 2 becomes 7.
int OrvPrivate::indexOfMember(const OrvMetaObject &metaObject, const MemberKey &member, bool signalsOnly)
{
    for (const OrvMetaObject *mo = &metaObject; mo; mo = mo->superClass()) {
        const int local = localIndexOfMember(*mo, member, signalsOnly);
        if (local >= 0)
            return mo->d().methodOffset + local;
    }
    return -1;
}

OrvMetaObject::Connection OrvPrivate::connectSlotObject(const OrvObject *sender, const OrvMetaObject &signalClass,
                                                        const MemberKey &signal, const OrvObject *receiver,
                                                        const OrvMetaObject *slotClass, const MemberKey *slotMember,
                                                        SlotObject *slot, int type)
{
    if (!sender || !receiver) {
        orvWarning(OrvObjectWarnings::ConnectNull, signalClass.className());
        slot->deref();
        return OrvMetaObject::Connection();
    }
    const int signalIndex = indexOfMember(signalClass, signal, true);
    if (signalIndex < 0) {
        orvWarning(OrvObjectWarnings::SignalNotReflected, signalClass.className());
        slot->deref();
        return OrvMetaObject::Connection();
    }
    // A slot that is not reflected gives -1, which is no error: the call goes through the slot
    // object, and the index only helps to match duplicates and disconnects.
    const int methodIndex = slotClass && slotMember ? indexOfMember(*slotClass, *slotMember, false) : -1;
    return connectIndex(sender, signalIndex, receiver, methodIndex, slot, type, slot->argumentCount(), {});
}

namespace {

// Skips the digit that marks signatures written in the old prefixed style ("2clicked()").
const char *withoutCode(const char *signature)
{
    // "2clicked()" becomes "clicked()". Null and an empty string come back as they are, so callers
    // test for null afterwards.
    return signature && signature[0] >= '0' && signature[0] <= '2' ? signature + 1 : signature;
}

} // namespace

OrvMetaObject::Connection OrvObject::connect(const OrvObject *sender, const char *signal, const OrvObject *receiver,
                                             const char *method, OrvConnectionType type)
{
    signal = withoutCode(signal);
    method = withoutCode(method);
    if (!sender || !receiver || !signal || !method) {
        orvWarning(OrvObjectWarnings::ConnectNull, signal ? signal : "(null)");
        return OrvMetaObject::Connection();
    }
    const OrvMetaObject *senderClass = sender->metaObject();
    const OrvMetaObject *receiverClass = receiver->metaObject();
    const int signalIndex = senderClass->indexOfSignal(signal);
    if (signalIndex < 0) {
        orvWarning(OrvObjectWarnings::NoSuchSignal, senderClass->className(),
                   OrvMetaObject::normalizedSignature(signal).constData());
        return OrvMetaObject::Connection();
    }
    const int methodIndex = receiverClass->indexOfMethod(method);
    if (methodIndex < 0) {
        orvWarning(OrvObjectWarnings::NoSuchMethod, receiverClass->className(),
                   OrvMetaObject::normalizedSignature(method).constData());
        return OrvMetaObject::Connection();
    }
    const OrvMetaMethod signalMethod = senderClass->method(signalIndex);
    const OrvMetaMethod receiverMethod = receiverClass->method(methodIndex);
    if (!OrvMetaObject::checkConnectArgs(signalMethod, receiverMethod)) {
        orvWarning(OrvObjectWarnings::IncompatibleArguments, senderClass->className(),
                   signalMethod.methodSignature().constData(), receiverClass->className(),
                   receiverMethod.methodSignature().constData());
        return OrvMetaObject::Connection();
    }
    // Passes the receiving method's parameter count, so a queued call copies no arguments the
    // method would not take.
    return connectIndex(sender, signalIndex, receiver, methodIndex, nullptr, int(type), receiverMethod.parameterCount(),
                        {});
}

// ---------------------------------------------------------------------------
// Disconnecting

namespace {

bool disconnectMatching(const OrvObject *sender, int signalIndex, const OrvObject *receiver, int methodIndex,
                        const MemberKey *slotMember)
{
    if (!sender)
        return false;
    // Matches are collected under the sender's stripe alone and removed after it is released,
    // because removal needs the receiver's stripe too and both have to be taken in PairLock's
    // order.
    std::vector<ConnectionRecord *> matches;
    {
        std::lock_guard lock(stripeOf(sender));
        ConnectionData *data = dataOf(sender);
        if (!data)
            return false;
        // A negative index means all signals. Index 3 with only two entries gives the range 3 to
        // min(4, 2) = 2, so the loop does not run.
        const size_t first = signalIndex < 0 ? 0 : size_t(signalIndex);
        const size_t last = signalIndex < 0 ? data->bySignal.size()
                                            : std::min(size_t(signalIndex) + 1, data->bySignal.size());
        for (size_t i = first; i < last; ++i) {
            const ConnectionList *list = data->bySignal[i];
            if (!list)
                continue;
            for (ConnectionRecord *record : list->records) {
                OrvObject *r = record->receiver.load(std::memory_order_relaxed);
                if (!r || (receiver && r != receiver))
                    continue;
                // With neither an index nor a member, every method matches. Otherwise one of the
                // two is enough: the member finds slots that are not reflected and have no index.
                if (methodIndex >= 0 || slotMember) {
                    const SlotObject *slot = record->slot.load(std::memory_order_acquire);
                    const bool byIndex = methodIndex >= 0 && record->methodIndex == methodIndex;
                    const bool byMember = slotMember && slot && slot->isMember(*slotMember);
                    if (!byIndex && !byMember)
                        continue;
                }
                // Keeps the record alive once the lock is gone, when another thread may disconnect
                // it.
                record->addRef();
                matches.push_back(record);
            }
        }
    }
    bool removed = false;
    for (ConnectionRecord *record : matches) {
        // The call stands on the left of || so that it is made for every match, even after one has
        // succeeded.
        removed = disconnectRecord(record) || removed;
        record->deref();
    }
    return removed;
}

} // namespace

bool OrvObject::disconnect(const OrvMetaObject::Connection &connection)
{
    return connection.d && disconnectRecord(connection.d);
}

bool OrvObject::disconnect(const OrvObject *sender, const char *signal, const OrvObject *receiver, const char *method)
{
    if (!sender)
        return false;
    signal = withoutCode(signal);
    method = withoutCode(method);
    int signalIndex = -1;
    if (signal) {
        signalIndex = sender->metaObject()->indexOfSignal(signal);
        // An unknown name must stop here: passing on its -1 would mean every signal and remove far
        // more than was asked. The same holds for the method below.
        if (signalIndex < 0)
            return false;
    }
    int methodIndex = -1;
    if (method) {
        if (!receiver)
            return false;
        methodIndex = receiver->metaObject()->indexOfMethod(method);
        if (methodIndex < 0)
            return false;
    }
    return disconnectMatching(sender, signalIndex, receiver, methodIndex, nullptr);
}

bool OrvMetaObject::disconnect(const OrvObject *sender, int signalIndex, const OrvObject *receiver, int methodIndex)
{
    return disconnectMatching(sender, signalIndex, receiver, methodIndex, nullptr);
}

bool OrvPrivate::disconnectMember(const OrvObject *sender, const OrvMetaObject &signalClass, const MemberKey *signal,
                                  const OrvObject *receiver, const OrvMetaObject *slotClass, const MemberKey *slot)
{
    int signalIndex = -1;
    if (signal) {
        signalIndex = indexOfMember(signalClass, *signal, true);
        if (signalIndex < 0)
            return false;
    }
    // Here -1 is allowed, because the member itself is passed along and still limits the match.
    const int methodIndex = slot && slotClass ? indexOfMember(*slotClass, *slot, false) : -1;
    return disconnectMatching(sender, signalIndex, receiver, methodIndex, slot);
}

// Takes the object out of all its connections in both directions and then frees its connection
// data. Each round picks one record under the object's stripe, releases it and locks both ends,
// since the other end is unknown until the record has been read.
void OrvPrivate::disconnectAll(OrvObject *object)
{
    if (!dataOf(object))
        return;
    // Outgoing: one record at a time, each under the locks of both ends.
    for (;;) {
        ConnectionRecord *record = nullptr;
        OrvObject *receiver = nullptr;
        {
            std::lock_guard lock(stripeOf(object));
            ConnectionData *data = dataOf(object);
            for (const ConnectionList *list : data->bySignal) {
                if (list) {
                    record = list->records.front();
                    break;
                }
            }
            if (record) {
                // Between the two locked sections another thread may remove this record, so a
                // reference has to bridge the gap.
                record->addRef();
                receiver = record->receiver.load(std::memory_order_relaxed);
            }
        }
        if (!record)
            break;
        {
            Garbage garbage;
            PairLock lock(object, receiver);
            // If the record was disconnected in between, it has left the list already and the next
            // round simply picks another.
            if (record->receiver.load(std::memory_order_relaxed) == receiver)
                removeLocked(record, garbage);
        }
        record->deref();
    }
    // Incoming.
    for (;;) {
        ConnectionRecord *record = nullptr;
        {
            std::lock_guard lock(stripeOf(object));
            record = dataOf(object)->incoming;
            if (record)
                record->addRef();
        }
        if (!record)
            break;
        {
            Garbage garbage;
            // An object connected to itself has lost that record in the outgoing loop, since
            // removeLocked clears both sides.
            PairLock lock(record->sender, object);
            if (record->receiver.load(std::memory_order_relaxed) == object)
                removeLocked(record, garbage);
        }
        record->deref();
    }
    ConnectionData *data = nullptr;
    {
        std::lock_guard lock(stripeOf(object));
        // From here on dataOf gives null, so a later emission returns at once.
        data = OrvObjectPrivate::get(object)->connections.exchange(nullptr, std::memory_order_acq_rel);
    }
    delete data;
}

// Refreshes the thread stored in each incoming record. The object's stripe guards the chain during
// the walk, and the release store pairs with the acquire loads in deliver and postQueued.
void OrvPrivate::setReceiverThread(OrvObject *object, OrvThread *thread)
{
    std::lock_guard lock(stripeOf(object));
    if (ConnectionData *data = dataOf(object)) {
        for (ConnectionRecord *record = data->incoming; record; record = record->nextIncoming)
            record->receiverThread.store(thread, std::memory_order_release);
    }
}

// ---------------------------------------------------------------------------
// Emission

void OrvPrivate::activate(OrvObject *sender, const OrvMetaObject &signalClass, int localSignalIndex, void **arguments)
{
    ConnectionData *data = dataOf(sender);
    if (!data || localSignalIndex < 0)
        return;
    const MetaObjectData &table = signalClass.d();
    if (localSignalIndex >= int(table.methods.size()))
        return;
    const MethodData &signal = table.methods[size_t(localSignalIndex)];
    // A cheap way out for signals nobody listens to: no lock is taken and no list is touched.
    if (!(data->signalMask.load(std::memory_order_relaxed) & signal.emissionMask))
        return;

    // Take every list first: a slot may destroy the sender, after which its
    // connection data must not be touched again.
    struct Taken
    {
        ConnectionList *list;
        int index;
        const MethodData *signal;
    };
    // A signal with up to three clones fits here without an allocation. With six lists, numbers 4
    // and 5 go to more[0] and more[1].
    Taken inline_[4];
    std::vector<Taken> more;
    int count = 0;
    auto take = [&](int index, const MethodData *method) {
        if (index >= int(data->bySignal.size()))
            return;
        ConnectionList *list = data->bySignal[size_t(index)];
        if (!list)
            return;
        // Taken under the lock: a disconnect right after it may replace the list and drop the
        // sender's reference.
        list->addRef();
        if (count < 4)
            inline_[count] = Taken{list, index, method};
        else
            more.push_back(Taken{list, index, method});
        ++count;
    };
    {
        std::lock_guard lock(stripeOf(sender));
        take(signal.absoluteIndex, &signal);
        // Clones hold absolute indexes: with a method offset of 10, clone 12 is entry 2 of this
        // class's table. Their connections get the same argument array.
        for (int clone : signal.clones)
            take(clone, &table.methods[size_t(clone - table.methodOffset)]);
    }
    // The lock is released by now, because slots may connect, disconnect or emit, which would lock
    // the same stripe again.
    for (int i = 0; i < count; ++i) {
        const Taken &t = i < 4 ? inline_[i] : more[size_t(i - 4)];
        deliver(sender, *t.signal, t.index, t.list, arguments);
    }
    // Done after all deliveries; these may be the last references, and dropping them can destroy
    // functors.
    for (int i = 0; i < count; ++i)
        (i < 4 ? inline_[i] : more[size_t(i - 4)]).list->deref();
}

void OrvPrivate::activateMember(OrvObject *sender, const OrvMetaObject &signalClass, const MemberKey &signal,
                                void **arguments)
{
    // Tested before the search, so an object without connections pays for no lookup and gives no
    // warning.
    if (!dataOf(sender))
        return;
    // Bases are not searched: `signalClass` has to be the class that declares the signal, as
    // activate takes an index local to it.
    const int local = localIndexOfMember(signalClass, signal, true);
    if (local < 0) {
        orvWarning(OrvObjectWarnings::EmitNotReflected, signalClass.className());
        return;
    }
    activate(sender, signalClass, local, arguments);
}

// ---------------------------------------------------------------------------
// sender()

OrvObject *OrvObject::sender() const
{
    // Looks at the calling thread's frames only, so the answer is null outside a slot or when
    // another thread is running it.
    const SenderFrame *frame = SenderFrame::find(this);
    return frame ? frame->sender : nullptr;
}

int OrvObject::senderSignalIndex() const
{
    const SenderFrame *frame = SenderFrame::find(this);
    // Both a missing frame and a frame without a sender give -1, so the index is reported only
    // together with a sender.
    return frame && frame->sender ? frame->signalIndex : -1;
}
