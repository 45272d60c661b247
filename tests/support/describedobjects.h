// Reflected classes and a channel harness for the description, conversion,
// invocation and wrapping tests, beside the shared classes of testobjects.h.
//
// SharedNotifyObject (OrvObject):
//   methods     4  signal valuesChanged()        notify of first and second
//               5  slot level(int value)         named like the property level
//   properties  1  first (int, notify valuesChanged)
//               2  second (int, notify valuesChanged)
//               3  level (int, constant)
//
// ObjectTaker (OrvObject), slots that record what they receive:
//               4  takeCounter(TestCounter* counter)
//               5  takeMap(OrvVariantMap map)
//               6  int sum15(int x 15)            the most arguments kept in place
//               7  int sum16(int x 16)            one more
//
// ChannelHarness: a channel with one recording transport connected, the
// publisher behind it, and a shorthand for invokeMethod messages.
// compact() and printed(): the texts that comparisons and warnings use.
//
// Thread safety: test objects for the thread that made them.
#pragma once

#include "channel/orvparlon.h"
#include "platform/json/orvjson.h"
#include "platform/object/orvobject.h"
#include "platform/values/orvvariant.h"
#include "tests/support/recordingtransport.h"

#include <string>
#include <vector>

class OrvMetaObjectPublisher;
class TestCounter;

class SharedNotifyObject : public OrvObject
{
    ORV_OBJECT(SharedNotifyObject, OrvObject)
public:
    explicit SharedNotifyObject(OrvObject *parent = nullptr) : OrvObject(parent) {}

    void valuesChanged();
    void setLevelSlot(int value) { m_level = value; }

    int first() const { return m_first; }
    int second() const { return m_second; }
    int level() const { return m_level; }

private:
    int m_first = 1;
    int m_second = 2;
    int m_level = 3;
};

class ObjectTaker : public OrvObject
{
    ORV_OBJECT(ObjectTaker, OrvObject)
public:
    explicit ObjectTaker(OrvObject *parent = nullptr) : OrvObject(parent) {}

    void takeCounter(TestCounter *counter);
    void takeMap(const OrvVariantMap &map);
    int sum15(int, int, int, int, int, int, int, int, int, int, int, int, int, int, int);
    int sum16(int, int, int, int, int, int, int, int, int, int, int, int, int, int, int, int);

    int calls = 0;
    TestCounter *lastCounter = nullptr;
    OrvVariantMap lastMap;
};

struct ChannelHarness
{
    ChannelHarness();
    ~ChannelHarness();

    OrvMetaObjectPublisher &publisher();
    // Delivers an invokeMethod message for `object` with `method` (a JSON
    // number or string) and `args` (a JSON array), and gives the "data" of
    // the response; undefined when no response came.
    OrvJsonValue invoke(const char *object, const char *method, const char *args);

    OrvParlon channel;
    RecordingTransport transport;
};

// The compact JSON text of a value, for readable comparisons.
std::string compact(const OrvJsonValue &value);
// The logger's form of an object, as warnings print it.
std::string printed(const OrvObject *object);
