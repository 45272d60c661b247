// The ES module form of orvparlonnats.js, for Node and bundlers; a page
// without a bundler loads orvparlonnats.js as a classic script instead.
import nats from "./orvparlonnats.js";

export const natsTransport = nats.natsTransport;
export default natsTransport;
