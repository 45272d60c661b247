"use strict";
// Two host processes under different names on one cluster, and one page
// using objects of both over its single NATS connection.
const test = require("node:test");
const assert = require("node:assert/strict");
const nats = require("./natscluster.js");

test("one page, one NATS connection, two hosts", { skip: nats.skipReason(), timeout: 60000 }, async (t) => {
    t.after(nats.stopAll);
    const [a, b] = await nats.startCluster(2);
    await nats.startHost([a.url], "north");
    await nats.startHost([b.url], "south");

    const connection = await nats.connectPage([a.wsUrl]);
    const [north, south] = await Promise.all(["north", "south"].map(
        (name) => nats.OrvParlon.connect(() => nats.natsTransport(connection, name), { timeout: 10000 })));
    const northCounter = north.objects.counter;
    const southCounter = south.objects.counter;

    const seen = { north: [], south: [] };
    northCounter.countChanged.connect((count) => seen.north.push(count));
    southCounter.countChanged.connect((count) => seen.south.push(count));
    await Promise.all([northCounter.increment(), southCounter.increment(), southCounter.increment()]);
    assert.deepEqual(await Promise.all([northCounter.add(1, 2), southCounter.add(3, 4)]), [3, 7]);
    await nats.until("both counts to arrive", () => northCounter.count === 1 && southCounter.count === 2, 10000);
    // Changes within one update interval arrive merged: the last value counts.
    assert.deepEqual({ north: seen.north.at(-1), south: seen.south.at(-1) }, { north: 1, south: 2 },
                     "each host's signals reach its own proxies");

    // A host that nobody serves is told apart from one that answers.
    await assert.rejects(nats.natsTransport(connection, "west", { timeout: 500 }),
                         /No Parlon host answered on NATS as west/);
    north.close();
    south.close();
});
