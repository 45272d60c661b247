"use strict";
// The cluster configured with docs/nats-pages.conf: a page may create
// sessions and use its own, and no subscription of it, literal or wildcard,
// reaches another user's session, nor may it publish into one.
const test = require("node:test");
const assert = require("node:assert/strict");
const nats = require("./natscluster.js");

const permissionError = /permissions[ _]violation/i;

function page(node, user) {
    return nats.connectPage([node.wsUrl], { user, pass: user + "-secret", inboxPrefix: "_INBOX_" + user });
}

// Resolves with the error a subscription to `subject` gets, or null when the
// server lets it stand (a flush round trip shows the server took it).
async function trySubscribe(connection, subject) {
    let failure = null;
    const subscription = connection.subscribe(subject, { callback: (error) => { failure = failure || error; } });
    try {
        await connection.flush();
        await nats.until("the server's answer to a subscription to " + subject, () => failure !== null, 5000);
    } catch (error) {
        // No error within the time: allowed.
    }
    if (failure === null)
        subscription.unsubscribe();
    return failure;
}

test("a page uses its own sessions and reaches no other user's", { skip: nats.skipReason(), timeout: 60000 },
     async (t) => {
    t.after(nats.stopAll);
    const [node] = await nats.startCluster(2, { include: nats.securityConfig });
    await nats.startHost([node.url.replace("nats://", "nats://host:host-secret@")], "parlon");

    const aliceConnection = await page(node, "alice");
    const bobConnection = await page(node, "bob");
    const alice = await nats.natsTransport(aliceConnection, "parlon", { space: "alice" });
    const bob = await nats.natsTransport(bobConnection, "parlon", { space: "bob" });
    const aliceChannel = await nats.OrvParlon.connect(() => alice);
    const bobChannel = await nats.OrvParlon.connect(() => bob);
    assert.equal(await aliceChannel.objects.counter.add(2, 3), 5, "alice's own session works");
    assert.equal(await bobChannel.objects.counter.add(4, 5), 9, "bob's own session works");

    const bobOut = "parlon.parlon.out.bob." + bob.session;
    const refused = [
        bobOut,
        "parlon.parlon.out.bob.*",
        "parlon.parlon.out.*." + bob.session,
        "parlon.parlon.out.*.*",
        "parlon.*.out.*.*",
        "parlon.parlon.out.>",
        "parlon.parlon.in.bob." + bob.session,
        "parlon.parlon.in.alice.*",
        "parlon.parlon.in.*.*",
        "parlon.parlon.hello",
        "parlon.>",
        ">",
        "_INBOX_bob.>",
        "_INBOX.>",
    ];
    for (const subject of refused) {
        const failure = await trySubscribe(aliceConnection, subject);
        assert.ok(failure !== null, "alice may not subscribe to " + subject);
        assert.match(String(failure.message), permissionError, subject);
    }
    // Alice's own space, even with a wildcard, shows only her own sessions.
    assert.equal(await trySubscribe(aliceConnection, "parlon.parlon.out.alice.*"), null,
                 "alice listens in her own space");

    // Publishing into bob's session is refused, and bob's session goes on untouched.
    const errors = [];
    (async () => {
        for await (const status of aliceConnection.status()) {
            if (status.type === "error")
                errors.push(String(status.data));
        }
    })().catch(() => {});
    aliceConnection.publish("parlon.parlon.in.bob." + bob.session, new TextEncoder().encode("m 99 0\n{\"type\":3,\"id\":9}"));
    await aliceConnection.flush();
    await nats.until("alice's publish into bob's session to be refused", () => errors.length > 0, 5000);
    assert.match(errors[0], permissionError);
    assert.equal(await bobChannel.objects.counter.add(1, 1), 2, "bob's session still works");

    // A page that does not name its own space gets a session it may not listen to: it says so.
    const elsewhere = await nats.natsTransport(aliceConnection, "parlon");
    const reason = await new Promise((resolve) => elsewhere.addEventListener("close", (event) => resolve(event.reason)));
    assert.match(reason, /^the NATS server refused the session's subscription: /);

    aliceChannel.close();
    bobChannel.close();
});
