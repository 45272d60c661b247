// Arbitrary client messages through the channel: every message a hostile
// client can send is checked, warned about or answered, never a crash.
#include "channel/orvparlon.h"
#include "channel/orvparlonabstracttransport.h"
#include "platform/json/orvjson.h"
#include "platform/base/orvlogging.h"
#include "platform/object/orvreflect.h"
#include "platform/thread/orvthread.h"

#include <cstdint>
#include <string_view>

namespace {

// Takes the channel's messages without sending them anywhere, but still serializes each one, so
// that the JSON writer runs on it too.
class FuzzTransport : public OrvParlonAbstractTransport
{
    ORV_OBJECT(FuzzTransport, OrvParlonAbstractTransport)
public:
    void sendMessage(const OrvJsonObject &message) override
    {
        (void)OrvJsonDocument(message).toJson(OrvJsonDocument::Compact);
    }
    // Half of the inputs take an init's answer as text, which must read back.
    bool sendsCompactText() const override { return takesText; }
    void sendCompactText(OrvByteArray text) override
    {
        // Text that does not parse back to a JSON object traps, which ends the run and makes the
        // fuzzer report the input.
        if (!OrvJsonDocument::fromJson(text.view()).isObject())
            __builtin_trap();
    }
    bool takesText = false;
};

// The object the fuzzed messages act on: a property with its notify signal, overloads to choose
// between, and slots that take any value, return an object or expect one.
class FuzzTarget : public OrvObject
{
    ORV_OBJECT(FuzzTarget, OrvObject)
public:
    int count() const { return m_count; }
    void setCount(int count)
    {
        // Only a real change emits, so writing the current value again stays silent.
        if (count != m_count) {
            m_count = count;
            countChanged(count);
        }
    }
    void countChanged(int count) { orvEmit(this, &FuzzTarget::countChanged, count); }
    // Wraps around like the int arithmetic of JavaScript: no client can overflow it.
    int add(int a, int b) { return int(unsigned(a) + unsigned(b)); }
    OrvVariant echo(const OrvVariant &value) { return value; }
    void resize(int) {}
    void resize(double) {}
    // The target is the parent, so the children are deleted with it at the end of the input.
    OrvObject *child() { return new OrvObject(this); }
    // Empty, since turning the argument into a FuzzTarget pointer is the part to exercise.
    void take(FuzzTarget *) {}

private:
    int m_count = 0;
};

} // namespace

ORV_REFLECT(FuzzTransport);
ORV_REFLECT(FuzzTarget)
    .signal<&FuzzTarget::countChanged>("countChanged", {"count"})
    .slot<&FuzzTarget::add>("add", {"a", "b"})
    .slot<&FuzzTarget::echo>("echo", {"value"})
    .slot<orvOverload<int>(&FuzzTarget::resize)>("resize", {"size"})
    .slot<orvOverload<double>(&FuzzTarget::resize)>("resize", {"size"})
    .slot<&FuzzTarget::child>("child")
    .slot<&FuzzTarget::take>("take", {"target"})
    .property<&FuzzTarget::count, &FuzzTarget::setCount>("count")
    .notify("countChanged");

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, size_t size)
{
    // A static initializer runs once per process: the handler that drops log output stays
    // installed for all later inputs.
    static const bool quiet = [] {
        orvInstallMessageHandler([](OrvMsgType, const OrvMessageLogContext &, const OrvString &) {});
        return true;
    }();
    (void)quiet;
    OrvJsonParseError error;
    const OrvJsonValue value = OrvJsonValue::fromJson(std::string_view(reinterpret_cast<const char *>(data), size),
                                                      &error);
    if (!value.isObject())
        return 0;

    // Made anew for each input, so that a finding depends on that input alone. Destruction runs in
    // reverse: transport, channel, then target.
    FuzzTarget target;
    OrvParlon channel;
    FuzzTransport transport;
    channel.registerObject("target", &target);
    channel.connectTo(&transport);
    // Chosen by the input's length, so a finding repeats: 41 bytes take text, 40 do not. Set
    // before the first init, whose answer it affects.
    transport.takesText = size % 2 == 1;
    const OrvJsonObject init{{"type", 3}, {"id", 0}};
    // The init goes first, so that the fuzzed message comes from a client that has already asked
    // for the objects.
    transport.messageReceived(init, &transport);
    transport.messageReceived(value.toObject(), &transport);
    // Runs the work the message left queued, before the objects are described again.
    OrvThread::currentThread()->processEvents();
    // Described again after whatever the message did.
    transport.messageReceived(init, &transport);
    return 0;
}
