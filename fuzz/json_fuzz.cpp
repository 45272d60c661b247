// Arbitrary bytes through the JSON parser: no crash, no hang, and whatever
// parses writes text that parses again and writes the same text (numbers out
// of range read as infinities, which write as null, so the values themselves
// may differ once).
#include "platform/json/orvjson.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    OrvJsonParseError error;
    const OrvJsonValue value = OrvJsonValue::fromJson(text, &error);
    if (error.error != OrvJsonParseError::NoError)
        return 0;
    for (const auto format : {OrvJsonDocument::Compact, OrvJsonDocument::Indented}) {
        const OrvByteArray written = OrvJsonDocument::serialize(value, format);
        OrvJsonParseError again;
        const OrvJsonValue reread = OrvJsonValue::fromJson(written.view(), &again);
        if (again.error != OrvJsonParseError::NoError || OrvJsonDocument::serialize(reread, format) != written)
            std::abort();
    }
    return 0;
}
