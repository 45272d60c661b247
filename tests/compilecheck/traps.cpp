// Mistakes a new user makes, each refused at build time with a message that
// says what to do; CMakeLists.txt names the message each case must show.
// Without a case defined the file builds and runs: the cases fail for their
// own reason only.
#include "platform/object/orvobject.h"
#include "platform/object/orvreflect.h"
#include "platform/values/orvjsvalue.h"
#include "platform/values/orvvariant.h"

// A value type nothing converts.
struct Opaque
{
    int x = 0;
};
// One whose conversion the host registers when it starts, declared as such.
struct RegisteredLater
{
    int x = 0;
};
ORV_DECLARE_RUNTIME_CONVERSION(RegisteredLater)
// A class that is not reflected.
struct Plain
{
};

class Counter : public OrvObject
{
    ORV_OBJECT(Counter, OrvObject)
public:
    void countChanged(int count) { orvEmit(this, &Counter::countChanged, count); }
    void increment() { setCount(m_count + 1); }
    int count() const { return m_count; }
    void setCount(int count) { m_count = count; }
    int operator()() const { return m_count; }
    Opaque opaque() const { return {}; }
    std::vector<std::map<std::string, Opaque>> opaques() const { return {}; }
    Plain *plain() const { return nullptr; }
    RegisteredLater later() const { return {}; }
    OrvJSValue script() const { return OrvJSValue(1); }
    std::vector<std::optional<std::string>> texts() const { return {}; }
    void takeOpaque(const Opaque &) {}

private:
    int m_count = 0;
};

#if !defined(CASE_FORGOTTEN_REFLECT)
ORV_REFLECT(Counter)
    .signal<&Counter::countChanged>({"count"})
    .slot<&Counter::increment>()
#if defined(CASE_NOTIFY_NAMES_A_SLOT)
    .property<&Counter::count, &Counter::setCount>()
    .notify<&Counter::increment>()
#elif defined(CASE_NOTIFY_NAMES_AN_UNDECLARED_MEMBER)
    .property<&Counter::count, &Counter::setCount>()
    .notify<&Counter::setCount>()
#elif defined(CASE_OPERATOR_WITHOUT_NAME)
    .method<&Counter::operator()>()
#elif defined(CASE_WRITE_ONLY_PROPERTY_WITHOUT_NAME)
    .property<nullptr, &Counter::setCount>()
#elif defined(CASE_RESULT_WITHOUT_CONVERSION)
    .method<&Counter::opaque>()
#elif defined(CASE_NESTED_RESULT_WITHOUT_CONVERSION)
    .method<&Counter::opaques>()
#elif defined(CASE_PROPERTY_WITHOUT_CONVERSION)
    .property<&Counter::opaque>()
    .constant()
#elif defined(CASE_RAW_POINTER_RESULT)
    .method<&Counter::plain>()
#else
    // A result declared as converted at run time, a script value, standard
    // types, and a parameter of an unregistered type (refused when called)
    // all build.
    .method<&Counter::later>()
    .method<&Counter::script>()
    .method<&Counter::texts>()
    .slot<&Counter::takeOpaque>()
    .property<&Counter::count, &Counter::setCount>()
    .notify<&Counter::countChanged>()
#endif
    ;
#endif

int main()
{
    Counter counter;
    OrvVariant object(&counter);
#if defined(CASE_VARIANT_OF_PLAIN_POINTER)
    int plain = 0;
    OrvVariant pointer(&plain);
#endif
    return object.value<OrvObject *>() == &counter ? 0 : 1;
}
