#include "publisher/orvparlonprotocol_p.h"

namespace OrvParlonProtocol {

const Keys keys;

unsigned requestedExtensions(const OrvJsonObject &initRequest)
{
    const auto member = initRequest.find(keys.extensions);
    if (member == initRequest.end() || !member->value.isArray())
        return 0;
    unsigned extensions = 0;
    for (const OrvJsonValue &name : member->value.toArray()) {
        if (!name.isString())
            continue;
        for (const ExtensionName &known : extensionNames) {
            if (name.toStringView() == known.name)
                extensions |= known.flag;
        }
    }
    return extensions;
}

OrvJsonArray extensionList(unsigned extensions)
{
    OrvJsonArray names;
    for (const ExtensionName &known : extensionNames) {
        if (extensions & known.flag)
            names.append(OrvString(known.name));
    }
    return names;
}

} // namespace OrvParlonProtocol
