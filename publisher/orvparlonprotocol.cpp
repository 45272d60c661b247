/*
 * Defines the single shared instance of the message member names.
 */
#include "publisher/orvparlonprotocol_p.h"

namespace OrvParlonProtocol {
const Keys keys;
}
