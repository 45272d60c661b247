"use strict";
// A three-node cluster, the test host on node A, 100 pages spread over nodes
// B and C that init, call, connect to a signal and follow a property the
// host updates paced by each page's idle replies. Node B is killed mid-run:
// its pages reconnect to C and go on in the same sessions, with every call
// answered once and executed once (the counter ends at exactly the number
// of increments) and every page seeing the final count. Then the same for
// the node the host itself is connected to.
const test = require("node:test");
const assert = require("node:assert/strict");
const nats = require("./natscluster.js");

const pages = 100;
const roundsPerPage = 12;
const killAfterRound = 4;

test("pages keep their sessions when their NATS node fails", { skip: nats.skipReason(), timeout: 120000 },
     async (t) => {
    t.after(nats.stopAll);
    const [a, b, c] = await nats.startCluster(3);
    await nats.startHost([a.url], "parlon");

    const clients = [];
    for (let i = 0; i < pages; ++i) {
        const home = i % 2 === 0 ? b : c;
        const other = home === b ? c : b;
        const connection = await nats.connectPage([home.wsUrl, other.wsUrl]);
        const counting = await nats.countingTransport(connection, "parlon");
        const closes = [];
        counting.transport.addEventListener("close", (event) => closes.push(event.reason));
        const channel = await nats.OrvParlon.connect(() => counting.wrapper, { timeout: 30000 });
        const client = { i, home, connection, counting, closes, channel, session: counting.transport.session,
                         signalled: [], seen: channel.objects.counter.count, calls: 0 };
        channel.objects.counter.countChanged.connect((count) => {
            client.signalled.push(count);
            client.seen = count;
        });
        clients.push(client);
    }
    assert.equal(new Set(clients.map((client) => client.session)).size, pages, "one session per page");

    let killed = null;
    const round = async (client, r) => {
        const counter = client.channel.objects.counter;
        const [sum] = await Promise.all([counter.add(client.i, r), counter.increment()]);
        assert.equal(sum, client.i + r, "page " + client.i + " round " + r + ": add");
        client.calls += 2;
    };
    for (let r = 0; r < roundsPerPage; ++r) {
        const calls = Promise.all(clients.map((client) => round(client, r)));
        if (r === killAfterRound)
            killed = nats.kill(b);   // while the pages' calls are on their way
        await calls;
    }
    await killed;

    const total = pages * roundsPerPage;
    await nats.until("every page to see the count reach " + total,
                     () => clients.every((client) => client.seen === total), 30000);
    for (const client of clients) {
        const label = "page " + client.i + " (node " + client.home.name + ")";
        assert.deepEqual(client.closes, [], label + ": its session never ended");
        assert.equal(client.counting.transport.session, client.session, label + ": the same session");
        // init, and two calls a round
        assert.equal(client.counting.answers.size, 1 + client.calls, label + ": every request answered");
        for (const [id, times] of client.counting.answers)
            assert.equal(times, 1, label + ": request " + id + " answered " + times + " times");
        if (client.home === b)
            assert.equal(client.connection.getServer(), "127.0.0.1:" + c.wsPort, label + ": moved to node C");
        assert.ok(client.signalled.length > 0, label + ": received the count's updates");
        assert.deepEqual(client.signalled, [...client.signalled].sort((x, y) => x - y),
                         label + ": updates in order");
    }
    // Every increment ran once: no call lost, none run twice.
    const check = clients[1].channel.objects.counter;
    assert.equal(check.count, total);

    for (const client of clients)
        client.channel.close();
});

test("sessions go on when the host's own NATS node fails", { skip: nats.skipReason(), timeout: 120000 },
     async (t) => {
    t.after(nats.stopAll);
    const [a, b, c] = await nats.startCluster(3);
    // Told of A alone: the servers tell the client of the others.
    const host = await nats.startHost([a.url], "parlon");
    const clients = [];
    for (let i = 0; i < 20; ++i) {
        const connection = await nats.connectPage([c.wsUrl]);
        const counting = await nats.countingTransport(connection, "parlon");
        const closes = [];
        counting.transport.addEventListener("close", (event) => closes.push(event.reason));
        const channel = await nats.OrvParlon.connect(() => counting.wrapper, { timeout: 30000 });
        clients.push({ i, counting, closes, channel, calls: 0 });
    }
    const rounds = 10;
    let killed = null;
    for (let r = 0; r < rounds; ++r) {
        const calls = Promise.all(clients.map(async (client) => {
            const counter = client.channel.objects.counter;
            const [sum] = await Promise.all([counter.add(client.i, r), counter.increment()]);
            assert.equal(sum, client.i + r);
            client.calls += 2;
        }));
        if (r === 3)
            killed = nats.kill(a);
        await calls;
    }
    await killed;
    await nats.until("the host to say it reconnected", () => /reconnected to/.test(host.output), 10000)
        .catch((error) => { throw new Error(error.message + "; it wrote:\n" + host.output); });
    const total = clients.length * rounds;
    await nats.until("every page to see the count reach " + total,
                     () => clients.every((client) => client.channel.objects.counter.count === total), 30000);
    for (const client of clients) {
        assert.deepEqual(client.closes, [], "page " + client.i + ": its session never ended");
        assert.equal(client.counting.answers.size, 1 + client.calls, "page " + client.i + ": every request answered");
        for (const [id, times] of client.counting.answers)
            assert.equal(times, 1, "page " + client.i + ": request " + id + " answered " + times + " times");
    }
    for (const client of clients)
        client.channel.close();
});
