// Weak pointers made while their object is being destroyed.
#include "platform/object/orvobject.h"
#include "platform/object/orvpointer.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace {

// A handler of the destroyed signal, or the destruction of a child, may take
// a weak pointer to the object on its way out: it must read null afterwards.
TEST(WeakPointer, MadeWhileItsObjectIsDestroyedIsNullAfterwards)
{
    enum class Where { DestroyedHandler, ChildDestroyedHandler };
    const struct
    {
        const char *name;
        Where where;
    } cases[] = {
        {"in the object's destroyed handler", Where::DestroyedHandler},
        {"in a child's destroyed handler", Where::ChildDestroyedHandler},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<OrvPointer<OrvObject>> late;
        auto *object = new OrvObject;
        OrvObject *signalling = object;
        if (c.where == Where::ChildDestroyedHandler)
            signalling = new OrvObject(object);
        OrvObject::connect(signalling, &OrvObject::destroyed, [&] {
            late.emplace(object);
            EXPECT_TRUE(late->isNull());
        });
        delete object;
        ASSERT_TRUE(late.has_value());
        EXPECT_TRUE(late->isNull());
        EXPECT_EQ(late->data(), nullptr);
    }
}

} // namespace
