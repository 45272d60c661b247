# Makes the ES module form of the client from its one source, orvparlon.js:
# the same text with its closing CommonJS export replaced by export
# declarations. Run at build time (and by npm pack):
#
#   cmake -DINPUT=orvparlon.js -DOUTPUT=orvparlon.mjs -P orvparlonmodule.cmake
#
# Writes OUTPUT only when its text changes, so what depends on it rebuilds
# only then.
if(NOT DEFINED INPUT OR NOT DEFINED OUTPUT)
  message(FATAL_ERROR "usage: cmake -DINPUT=orvparlon.js -DOUTPUT=orvparlon.mjs -P orvparlonmodule.cmake")
endif()

file(READ "${INPUT}" source)
set(marker "// The CommonJS export.")
string(FIND "${source}" "${marker}" at REVERSE)
if(at EQUAL -1)
  message(FATAL_ERROR "${INPUT}: no line \"${marker}\" before the closing export")
endif()
string(SUBSTRING "${source}" ${at} -1 tail)
string(FIND "${tail}" "module.exports = { OrvParlon: OrvParlon };" export_at)
if(export_at EQUAL -1 OR NOT tail MATCHES "\n}\n$")
  message(FATAL_ERROR "${INPUT}: the closing CommonJS export is not the file's last statement")
endif()
string(SUBSTRING "${source}" 0 ${at} head)

set(module "${head}// Made from orvparlon.js at build time; edit that file.
export { OrvParlon, OrvParlonMessageTypes, OrvParlonError };
export default OrvParlon;
")

set(previous "")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" previous)
endif()
if(NOT previous STREQUAL module)
  file(WRITE "${OUTPUT}" "${module}")
endif()
