// The package's ES module entry: the CommonJS script re-exported, so that
// `import` and `require` in one program share one library (one OrvParlon,
// whose proxies and channels each other's code recognises).
import parlon from "./orvparlon.js";

export const OrvParlon = parlon.OrvParlon;
export const OrvParlonMessageTypes = parlon.OrvParlonMessageTypes;
export const OrvParlonError = parlon.OrvParlonError;
export default OrvParlon;
