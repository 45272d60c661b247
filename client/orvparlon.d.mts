// Types of the ES module form of the Parlon client (orvparlon.mjs, `import ... from "parlon"`).
export * from "./orvparlon.js";
import { OrvParlon, OrvParlonMessageTypeTable } from "./orvparlon.js";
export declare const OrvParlonMessageTypes: OrvParlonMessageTypeTable;
export default OrvParlon;
