// Values a reflected class hands around without registering anything: a
// pointer to a reflected object is a variant holding that object (never a
// bool), and a future a member returns or takes gets its metatype from the
// reflection, whatever its value type.
#include "platform/future/orvfuture.h"
#include "platform/object/orvmetaobject.h"
#include "platform/object/orvobject.h"
#include "platform/object/orvreflect.h"
#include "platform/values/orvvariant.h"
#include "tests/support/logcapture.h"
#include "tests/support/testobjects.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Never registered: only the reflection of FutureMaker sees it (declared,
// since its futures are published all the same).
struct FutureOnlyValue
{
    int x = 0;
};

} // namespace

ORV_DECLARE_RUNTIME_CONVERSION(FutureOnlyValue)

namespace {

class FutureMaker : public OrvObject
{
    ORV_OBJECT(FutureMaker, OrvObject)
public:
    // Futures of types that nobody registers by hand.
    OrvFuture<long long> count() { return orvMakeReadyFuture(7LL); }
    OrvFuture<FutureOnlyValue> opaque() { return orvMakeReadyFuture(FutureOnlyValue{1}); }
    void await(const OrvFuture<unsigned short> &) {}
};

} // namespace

ORV_REFLECT(FutureMaker).slot<&FutureMaker::count>().slot<&FutureMaker::opaque>().slot<&FutureMaker::await>({"future"});

namespace {

TEST(ObjectPointerVariant, APointerToAReflectedObjectHoldsTheObject)
{
    TestCounter counter;
    TestObject object;
    const TestObject *constObject = &object;
    OrvObject *base = &counter;
    struct Case
    {
        const char *what;
        OrvVariant variant;
        const char *typeName;
        OrvObject *object;
    };
    const Case cases[] = {
        {"class pointer", OrvVariant(&counter), "TestCounter*", &counter},
        {"pointer to const", OrvVariant(constObject), "TestObject*", &object},
        {"OrvObject pointer", OrvVariant(base), "OrvObject*", &counter},
        {"null class pointer", OrvVariant(static_cast<TestCounter *>(nullptr)), "TestCounter*", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_STREQ(c.variant.typeName(), c.typeName);
        EXPECT_EQ(c.variant.value<OrvObject *>(), c.object);
    }
    // As fromValue makes it, also in a list built from pointers.
    EXPECT_TRUE(OrvVariant(&counter) == OrvVariant::fromValue(&counter));
    const OrvVariantList list{&counter, &object};
    ASSERT_EQ(list.size(), 2u);
    EXPECT_STREQ(list[0].typeName(), "TestCounter*");
    EXPECT_EQ(list[1].value<TestObject *>(), &object);
    // Text still makes a string.
    EXPECT_EQ(OrvVariant("text").typeId(), int(OrvMetaType::String));
}

TEST(ReflectedFutures, MembersGiveTheirFuturesMetaTypesWithoutRegistration)
{
    LogCapture log;
    const OrvMetaObject &mo = FutureMaker::staticMetaObject();
    const OrvMetaType toVoid = OrvMetaType::fromType<OrvFuture<void>>();
    struct Case
    {
        int local; // the member's index among FutureMaker's own
        const char *typeName;
        bool isReturn;
    };
    const Case cases[] = {
        {0, "OrvFuture<long long>", true},
        {1, "OrvFuture<(anonymous namespace)::FutureOnlyValue>", true},
        {2, "OrvFuture<unsigned short>", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.typeName);
        const OrvMetaMethod method = mo.method(mo.methodOffset() + c.local);
        const OrvMetaType type = c.isReturn ? method.returnMetaType() : method.parameterMetaType(0);
        ASSERT_TRUE(type.isValid());
        EXPECT_STREQ(type.name(), c.typeName);
        EXPECT_TRUE(OrvMetaType::canConvert(type, toVoid));
    }

    // A call's result is a future a caller can wait on through OrvFuture<void>.
    FutureMaker maker;
    const OrvVariant result = mo.method(mo.methodOffset() + 1).invoke(&maker);
    OrvFuture<void> untyped;
    ASSERT_TRUE(OrvMetaType::convert(result.metaType(), result.data(), toVoid, &untyped));
    EXPECT_TRUE(untyped.isFinished());
    EXPECT_FALSE(untyped.isCanceled());
    EXPECT_TRUE(log.warnings().empty());
}

} // namespace
