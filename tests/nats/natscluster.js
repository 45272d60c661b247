"use strict";
// Test support: a NATS cluster of nats-server processes on loopback ports,
// each with a WebSocket listener for pages, and Parlon hosts served through
// it. Everything started here is stopped by stopAll(); every wait has a
// deadline and says what it waited for.
const { spawn } = require("node:child_process");
const fs = require("node:fs");
const net = require("node:net");
const os = require("node:os");
const path = require("node:path");

const root = path.join(__dirname, "..", "..");
const buildDir = process.env.ORV_BUILD_DIR || path.join(root, "build");
const testHostPath = process.env.ORV_TESTHOST || path.join(buildDir, "examples", "testhost", "orvparlon-testhost");
const demoPath = path.join(path.dirname(path.dirname(testHostPath)), "demo", "orvparlon-demo");
const securityConfig = path.join(root, "docs", "nats-pages.conf");
const startupMs = 15000;

// nats.ws runs on Node with the ws package as its WebSocket.
globalThis.WebSocket = globalThis.WebSocket || require("ws");
const natsWs = require("nats.ws");
const { OrvParlon } = require(path.join(root, "client", "orvparlon.js"));
const { natsTransport } = require(path.join(root, "client", "orvparlonnats.js"));

function which(command) {
    return (process.env.PATH || "").split(path.delimiter).some((dir) => {
        try {
            fs.accessSync(path.join(dir, command), fs.constants.X_OK);
            return true;
        } catch (error) {
            return false;
        }
    });
}

// Why the NATS tests cannot run here, or false.
function skipReason() {
    if (!which("nats-server"))
        return "nats-server not found (scripts/setup.sh installs it)";
    if (!fs.existsSync(testHostPath))
        return "no test host at " + testHostPath;
    return false;
}

function freePort() {
    return new Promise((resolve, reject) => {
        const server = net.createServer();
        server.once("error", reject);
        server.listen(0, "127.0.0.1", () => {
            const { port } = server.address();
            server.close(() => resolve(port));
        });
    });
}

async function until(what, condition, timeoutMs = startupMs) {
    const deadline = Date.now() + timeoutMs;
    for (;;) {
        if (await condition())
            return;
        if (Date.now() > deadline)
            throw new Error("timed out after " + timeoutMs + " ms waiting for " + what);
        await new Promise((resolve) => setTimeout(resolve, 25));
    }
}

const started = [];
const folders = [];

function track(child, name) {
    const entry = { child, name, output: "", exited: false };
    child.stdout.on("data", (data) => { entry.output += data; });
    child.stderr.on("data", (data) => { entry.output += data; });
    child.on("exit", () => { entry.exited = true; });
    started.push(entry);
    return entry;
}

// A cluster of `size` nodes named A, B, C...; `include` names a file that
// every node's configuration includes (e.g. the pages' permissions). The
// ports are free when picked but may be taken before a node binds them on a
// busy machine: such a start is tried again on fresh ports.
async function startCluster(size, options = {}) {
    const attempts = 3;
    for (let attempt = 1; ; ++attempt) {
        try {
            return await startClusterOnce(size, options);
        } catch (error) {
            if (attempt === attempts || !String(error.message).includes("address already in use"))
                throw error;
        }
    }
}

async function startClusterOnce(size, { include } = {}) {
    const folder = fs.mkdtempSync(path.join(os.tmpdir(), "parlon-nats-"));
    folders.push(folder);
    // NATS reads an include beside the including file.
    if (include)
        fs.copyFileSync(include, path.join(folder, path.basename(include)));
    const nodes = [];
    for (let i = 0; i < size; ++i) {
        nodes.push({ name: String.fromCharCode(65 + i), port: await freePort(), clusterPort: await freePort(),
                     httpPort: await freePort(), wsPort: await freePort() });
    }
    for (const node of nodes) {
        const routes = nodes.filter((other) => other !== node)
            .map((other) => "nats-route://127.0.0.1:" + other.clusterPort);
        const lines = [
            "server_name: " + node.name,
            "listen: 127.0.0.1:" + node.port,
            "http: 127.0.0.1:" + node.httpPort,
            "cluster { name: parlontest, listen: 127.0.0.1:" + node.clusterPort
                + ", routes: [" + routes.join(", ") + "] }",
            "websocket { listen: \"127.0.0.1:" + node.wsPort + "\", no_tls: true }",
        ];
        if (include)
            lines.push("include \"" + path.basename(include) + "\"");
        node.config = path.join(folder, node.name + ".conf");
        fs.writeFileSync(node.config, lines.join("\n") + "\n");
        node.url = "nats://127.0.0.1:" + node.port;
        node.wsUrl = "ws://127.0.0.1:" + node.wsPort;
        node.process = track(spawn("nats-server", ["-c", node.config], { stdio: ["ignore", "pipe", "pipe"] }),
                             "nats-server " + node.name);
    }
    try {
        for (const node of nodes) {
            await until("node " + node.name + " to have its " + (size - 1) + " routes", async () => {
                // A node that could not start (its port taken) leaves the others short of a route.
                const ended = nodes.find((other) => other.process.exited);
                if (ended)
                    throw new Error("nats-server " + ended.name + " exited");
                try {
                    const routes = await (await fetch("http://127.0.0.1:" + node.httpPort + "/routez")).json();
                    return routes.num_routes >= size - 1;
                } catch (error) {
                    return false;
                }
            });
        }
    } catch (error) {
        // What the nodes said tells why (and whether another try may do).
        error.message += nodes.map((node) => "\nnats-server " + node.name + ":\n" + node.process.output).join("");
        await Promise.all(nodes.map(kill));
        throw error;
    }
    return nodes;
}

function kill(node) {
    node.process.child.kill("SIGKILL");
    return until("nats-server " + node.name + " to end", () => node.process.exited);
}

// A test host (or, with program "demo", the demo) serving through `urls`
// under `name`; resolves once it serves, with its WebSocket URL.
async function startHost(urls, name, { program = "testhost", args = [] } = {}) {
    const executable = program === "demo" ? demoPath : testHostPath;
    const host = track(spawn(executable, ["--nats", urls.join(","), "--nats-name", name, ...args],
                             { stdio: ["ignore", "pipe", "pipe"] }), program + " " + name);
    await until(program + " " + name + " to serve through NATS", () => {
        if (host.exited)
            throw new Error(program + " " + name + " exited:\n" + host.output);
        return /^nats: /m.test(host.output);
    });
    const listening = /(?:listening on|open) (\S+)/.exec(host.output);
    host.url = listening ? listening[1] : null;
    return host;
}

async function stopAll() {
    for (const connection of connections.splice(0)) {
        try {
            await connection.close();
        } catch (error) {
            // Gone with its server already.
        }
    }
    for (const entry of started.splice(0).reverse()) {
        if (!entry.exited) {
            entry.child.kill("SIGTERM");
            try {
                await until(entry.name + " to end", () => entry.exited, 5000);
            } catch (error) {
                entry.child.kill("SIGKILL");
            }
        }
    }
    for (const folder of folders.splice(0))
        fs.rmSync(folder, { recursive: true, force: true });
}

// A page's NATS connection over WebSocket; reconnects quickly and for ever.
// stopAll() closes it.
const connections = [];
async function connectPage(servers, options = {}) {
    const connection = await natsWs.connect({ servers, reconnectTimeWait: 100, maxReconnectAttempts: -1,
                                              noRandomize: true, ...options });
    connections.push(connection);
    return connection;
}

// The transport of a new session, counting the responses by id on their way
// to the channel: an id answered twice would show here, since the channel
// ignores a repeat.
async function countingTransport(connection, hostName, options) {
    const transport = await natsTransport(connection, hostName, options);
    const answers = new Map();
    let onmessage = null;
    transport.onmessage = (event) => {
        const message = JSON.parse(event.data);
        if (message.type === 10)
            answers.set(message.id, (answers.get(message.id) || 0) + 1);
        if (onmessage)
            onmessage(event);
    };
    return {
        transport,
        answers,
        wrapper: {
            send: (text) => transport.send(text),
            close: () => transport.close(),
            addEventListener: (type, listener) => transport.addEventListener(type, listener),
            get onmessage() { return onmessage; },
            set onmessage(value) { onmessage = value; },
        },
    };
}

module.exports = { OrvParlon, natsTransport, natsWs, skipReason, startCluster, startHost, kill, stopAll, until,
                   connectPage, countingTransport, securityConfig };
