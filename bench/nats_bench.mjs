// Calls through NATS against the direct WebSocket, in one run, and the
// fan-out of one change to many NATS sessions across a cluster. Starts a
// three-node nats-server cluster on loopback ports and the build's test host
// (on node A, beside its WebSocket port), then:
//   1. calls: W worker threads of C clients each call counter.add() in turn
//      for S seconds, once over the host's WebSocket and once through NATS
//      (clients on nodes B and C); prints calls/s and the host's CPU time
//      per call for both;
//   2. fan-out: N sessions on nodes B and C follow counter.count; one
//      increment must reach all of them; prints the time until the last saw
//      it and the host's CPU time for it.
//   node bench/nats_bench.mjs [BUILD_DIR] [--workers W] [--clients C] [--seconds S] [--sessions N]
import { createRequire } from 'node:module';
import { readFileSync } from 'node:fs';
import { Worker, isMainThread, parentPort, workerData } from 'node:worker_threads';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const require = createRequire(import.meta.url);
const root = path.join(path.dirname(fileURLToPath(import.meta.url)), '..');

function parseArguments(argv) {
    const options = { build: path.join(root, 'build'), workers: 4, clients: 8, seconds: 3, sessions: 10000 };
    for (let i = 0; i < argv.length; ++i) {
        const name = argv[i].replace(/^--/, '');
        if (argv[i].startsWith('--') && name in options && name !== 'build') options[name] = Number(argv[++i]);
        else if (!argv[i].startsWith('--')) options.build = path.resolve(argv[i]);
        else throw new Error('usage: node bench/nats_bench.mjs [BUILD_DIR] [--workers W] [--clients C] [--seconds S] [--sessions N]');
    }
    return options;
}

// Host CPU time (user + system) in ms, from /proc.
function cpuMs(pid) {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    return ((Number(fields[11]) + Number(fields[12])) * 1000) / 100; // USER_HZ is 100 on Linux
}

// ---------------------------------------------------------------------------
// Workers: clients that call, or sessions that follow the count.

async function workerMain() {
    const nats = require(path.join(root, 'tests', 'nats', 'natscluster.js'));
    const { WebSocket } = require('ws');
    const job = workerData;
    const channels = [];
    if (job.kind === 'calls') {
        for (let i = 0; i < job.clients; ++i) {
            if (job.mode === 'websocket') {
                channels.push(await nats.OrvParlon.connect(job.url, { WebSocket }));
            } else {
                const connection = await nats.connectPage([job.servers[i % job.servers.length]]);
                channels.push(await nats.OrvParlon.connect(() => nats.natsTransport(connection, 'parlon')));
            }
        }
        parentPort.postMessage({ ready: true });
        await new Promise((resolve) => parentPort.once('message', resolve));
        const end = Date.now() + job.seconds * 1000;
        let calls = 0;
        await Promise.all(channels.map(async (channel) => {
            while (Date.now() < end) {
                const a = calls;
                if ((await channel.objects.counter.add(a, 1)) !== a + 1)
                    throw new Error('a wrong sum');
                ++calls;
            }
        }));
        parentPort.postMessage({ calls });
    } else {
        // Sessions spread over a few connections per node, as pages of a few tabs would be.
        const connections = [];
        for (let i = 0; i < job.connections; ++i)
            connections.push(await nats.connectPage([job.servers[i % job.servers.length]]));
        const pending = [];
        for (let i = 0; i < job.sessions; ++i) {
            pending.push(nats.OrvParlon.connect(() => nats.natsTransport(connections[i % connections.length], 'parlon',
                                                                       { timeout: 60000 }), { timeout: 60000 }));
            if (pending.length === 200)
                channels.push(...await Promise.all(pending.splice(0)));
        }
        channels.push(...await Promise.all(pending));
        parentPort.postMessage({ ready: true, sessions: channels.length });
        const target = await new Promise((resolve) => parentPort.once('message', resolve));
        const remaining = new Set(channels);
        await new Promise((resolve) => {
            const check = () => {
                for (const channel of remaining) {
                    if (channel.objects.counter.count === target)
                        remaining.delete(channel);
                }
                if (remaining.size === 0)
                    resolve();
                else
                    setTimeout(check, 5);
            };
            check();
        });
        parentPort.postMessage({ seen: true });
    }
    for (const channel of channels)
        channel.close();
    await nats.stopAll();
    process.exit(0);
}

// ---------------------------------------------------------------------------
// The run

function startWorkers(count, job) {
    return Array.from({ length: count }, () => new Worker(fileURLToPath(import.meta.url), { workerData: job }));
}

function next(worker, key) {
    return new Promise((resolve, reject) => {
        const onMessage = (message) => {
            if (key in message) {
                worker.off('message', onMessage);
                resolve(message);
            }
        };
        worker.on('message', onMessage);
        worker.once('error', reject);
    });
}

async function callPhase(options, host, mode, job) {
    const workers = startWorkers(options.workers, { kind: 'calls', mode, clients: options.clients,
                                                    seconds: options.seconds, ...job });
    await Promise.all(workers.map((worker) => next(worker, 'ready')));
    const cpuBefore = cpuMs(host.child.pid);
    const started = Date.now();
    for (const worker of workers)
        worker.postMessage('go');
    const results = await Promise.all(workers.map((worker) => next(worker, 'calls')));
    const elapsed = (Date.now() - started) / 1000;
    const cpu = cpuMs(host.child.pid) - cpuBefore;
    const calls = results.reduce((sum, result) => sum + result.calls, 0);
    return { mode, calls, perSecond: calls / elapsed, cpuUsPerCall: (cpu * 1000) / calls };
}

async function main() {
    const options = parseArguments(process.argv.slice(2));
    process.env.ORV_BUILD_DIR = options.build;
    const nats = require(path.join(root, 'tests', 'nats', 'natscluster.js'));
    const skip = nats.skipReason();
    if (skip)
        throw new Error(skip);
    try {
        const [a, b, c] = await nats.startCluster(3);
        const host = await nats.startHost([a.url], 'parlon');
        const rows = [];
        rows.push(await callPhase(options, host, 'websocket', { url: host.url }));
        rows.push(await callPhase(options, host, 'nats', { servers: [b.wsUrl, c.wsUrl] }));
        console.log(`calls: ${options.workers} workers x ${options.clients} clients, ${options.seconds} s each`);
        for (const row of rows)
            console.log(`  ${row.mode.padEnd(9)}  ${row.perSecond.toFixed(0).padStart(7)} calls/s  `
                        + `${row.cpuUsPerCall.toFixed(1).padStart(6)} us host CPU per call`);
        console.log(`  nats/websocket: ${(rows[1].perSecond / rows[0].perSecond).toFixed(2)} x calls/s, `
                    + `${(rows[1].cpuUsPerCall / rows[0].cpuUsPerCall).toFixed(2)} x host CPU per call`);

        const perWorker = Math.ceil(options.sessions / options.workers);
        const workers = startWorkers(options.workers, { kind: 'fanout', sessions: perWorker, connections: 10,
                                                        servers: [b.wsUrl, c.wsUrl] });
        const setupStart = Date.now();
        const ready = await Promise.all(workers.map((worker) => next(worker, 'ready')));
        const sessions = ready.reduce((sum, message) => sum + message.sessions, 0);
        const setup = (Date.now() - setupStart) / 1000;
        const connection = await nats.connectPage([a.wsUrl]);
        const trigger = await nats.OrvParlon.connect(() => nats.natsTransport(connection, 'parlon'));
        const target = trigger.objects.counter.count + 1;
        const cpuBefore = cpuMs(host.child.pid);
        const started = Date.now();
        for (const worker of workers)
            worker.postMessage(target);
        await trigger.objects.counter.increment();
        await Promise.all(workers.map((worker) => next(worker, 'seen')));
        const elapsed = Date.now() - started;
        const cpu = cpuMs(host.child.pid) - cpuBefore;
        console.log(`fan-out: ${sessions} sessions on nodes B and C (made in ${setup.toFixed(1)} s): one change `
                    + `reached all in ${elapsed} ms, host CPU ${cpu.toFixed(0)} ms `
                    + `(${((cpu * 1000) / sessions).toFixed(1)} us per session)`);
        trigger.close();
    } finally {
        await nats.stopAll();
    }
}

if (isMainThread)
    main().then(() => process.exit(0), (error) => {
        console.error(error);
        process.exit(1);
    });
else
    workerMain();
