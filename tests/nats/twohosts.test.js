"use strict";
// Two host processes under different names on one cluster (one serving
// through NATS only), and one page using objects of both over its single
// NATS connection.
const test = require("node:test");
const assert = require("node:assert/strict");
const nats = require("./natscluster.js");

test("one page, one NATS connection, two hosts", { skip: nats.skipReason(), timeout: 60000 }, async (t) => {
    t.after(nats.stopAll);
    const [a, b] = await nats.startCluster(2);
    const northHost = await nats.startHost([a.url], "north");
    // One of them without a WebSocket port at all.
    const southHost = await nats.startHost([b.url], "south", { args: ["--nats-only"] });
    assert.equal(southHost.url, null, "a NATS-only host opens no WebSocket port");

    const connection = await nats.connectPage([a.wsUrl]);
    const closed = {};
    const [north, south] = await Promise.all(["north", "south"].map(
        (name) => nats.OrvParlon.connect(() => nats.natsTransport(connection, name), {
            timeout: 10000,
            onclose: ({ reason }) => { closed[name] = reason; },
        })));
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

    // A host that stops tells its pages; the other host's session goes on.
    northHost.child.kill("SIGTERM");
    await nats.until("the north page to hear that its host ended", () => "north" in closed, 10000);
    assert.match(closed.north, /the host ended the session/);
    assert.equal(await southCounter.add(5, 5), 10);
    assert.deepEqual(Object.keys(closed), ["north"]);
    south.close();
});

test("hosts under one name share the hellos, each serving its own sessions", { skip: nats.skipReason(),
                                                                               timeout: 60000 }, async (t) => {
    t.after(nats.stopAll);
    const [a, b] = await nats.startCluster(2);
    await nats.startHost([a.url], "twin");
    await nats.startHost([b.url], "twin");
    const connection = await nats.connectPage([a.wsUrl]);
    const channels = [];
    for (let i = 0; i < 8; ++i)
        channels.push(await nats.OrvParlon.connect(() => nats.natsTransport(connection, "twin"), { timeout: 10000 }));
    // Each call is answered once, by the host that made the session (the
    // other sees its frames too, and leaves them).
    const sums = await Promise.all(channels.map((channel, i) => channel.objects.counter.add(i, 100)));
    assert.deepEqual(sums, channels.map((channel, i) => i + 100));
    await Promise.all(channels.map((channel) => channel.objects.counter.increment()));
    // A host with k sessions counts k increments, and each of its k pages sees k.
    const settled = () => {
        const pages = new Map();
        for (const channel of channels)
            pages.set(channel.objects.counter.count, (pages.get(channel.objects.counter.count) || 0) + 1);
        return [...pages].every(([count, seen]) => count > 0 && seen % count === 0);
    };
    await nats.until("every page to see its own host's count of increments", settled, 10000);
    for (const channel of channels)
        channel.close();
});
