// Declarations of "parlon/nats" as an ES module: those of orvparlonnats.d.ts,
// and natsTransport as the default export.
export * from "./orvparlonnats.js";
export { natsTransport as default } from "./orvparlonnats.js";
