// Init over a real WebSocket: one client asks for the init answer again and
// again while a second client keeps a call in flight, against a host that
// publishes N small objects (a host taking --host/--port/--objects and
// printing "listening on ws://...", such as the peer benchmark's host).
//   node bench/init_bench.mjs HOST_BINARY [--objects 1000,10000] [--rounds R]
// R defaults to enough rounds for a second of host time at each N.
// Prints per N the first init's round trip and host CPU (10 ms resolution),
// the median round trip of a later init, the host's CPU time per
// init, and the other client's call latency while inits run.
import { spawn } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { Worker, isMainThread, parentPort, workerData } from 'node:worker_threads';
import { WebSocket } from 'ws';

const TypeInit = 3;
const TypeInvokeMethod = 6;
const TypeResponse = 10;

function parseArguments(argv) {
    const options = { binary: null, objects: [1000, 10000], rounds: undefined, object: 'bench', method: 'add' };
    for (let i = 0; i < argv.length; ++i) {
        const argument = argv[i];
        if (argument === '--objects') options.objects = argv[++i].split(',').map(Number);
        else if (argument === '--rounds') options.rounds = Number(argv[++i]);
        else if (!options.binary) options.binary = argument;
        else throw new Error(`unknown argument ${argument}`);
    }
    if (!options.binary || options.objects.some((n) => !(n >= 0)) || (options.rounds !== undefined && !(options.rounds > 0)))
        throw new Error('usage: node bench/init_bench.mjs HOST_BINARY [--objects 1000,10000] [--rounds R]');
    return options;
}

// Host CPU time (user + system) in ms, from /proc.
function cpuMs(pid) {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    return ((Number(fields[11]) + Number(fields[12])) * 1000) / 100; // USER_HZ is 100 on Linux
}

function startHost(binary, objects) {
    const host = spawn(binary, ['--host', '127.0.0.1', '--port', '0', '--objects', String(objects)], {
        stdio: ['pipe', 'pipe', 'inherit'],
    });
    return new Promise((resolve, reject) => {
        const timer = setTimeout(() => reject(new Error('host did not report its address in 20 s')), 20000);
        let seen = '';
        host.stdout.on('data', (chunk) => {
            seen += chunk;
            const match = /listening on (ws:\/\/\S+)/.exec(seen);
            if (match) {
                clearTimeout(timer);
                resolve({ host, url: match[1] });
            }
        });
        host.once('exit', (code) => reject(new Error(`host exited with ${code}`)));
    });
}

function connect(url) {
    const socket = new WebSocket(url);
    const pending = new Map();
    socket.on('message', (data) => {
        const message = JSON.parse(data.toString());
        if (message.type !== TypeResponse) return;
        const resolve = pending.get(message.id);
        pending.delete(message.id);
        if (resolve) resolve(message);
    });
    let nextId = 1;
    const request = (message) =>
        new Promise((resolve) => {
            const id = nextId++;
            pending.set(id, resolve);
            socket.send(JSON.stringify({ ...message, id }));
        });
    return new Promise((resolve, reject) => {
        socket.once('open', () => resolve({ socket, request }));
        socket.once('error', reject);
    });
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

async function measure(options, objects) {
    const { host, url } = await startHost(options.binary, objects);
    try {
        const initClient = await connect(url);
        // The first init of the host process, apart: it can cost more than the
        // later ones (first use of the heap and of the tables behind it).
        const firstCpuBefore = cpuMs(host.pid);
        const firstStart = process.hrtime.bigint();
        const first = await initClient.request({ type: TypeInit });
        const firstMs = Number(process.hrtime.bigint() - firstStart) / 1e6;
        const firstCpuMs = cpuMs(host.pid) - firstCpuBefore;
        const described = Object.keys(first.data ?? {}).length;
        if (described < objects) throw new Error(`init described ${described} objects, expected ${objects} or more`);
        for (let i = 0; i < 3; ++i) await initClient.request({ type: TypeInit });

        // Alone first, so that the host's CPU time is the inits' only.
        const rounds = options.rounds ?? Math.max(20, Math.ceil(200000 / Math.max(objects, 1)));
        const roundTrips = [];
        const cpuBefore = cpuMs(host.pid);
        for (let i = 0; i < rounds; ++i) {
            const start = process.hrtime.bigint();
            await initClient.request({ type: TypeInit });
            roundTrips.push(Number(process.hrtime.bigint() - start) / 1e6);
        }
        const cpuPerInit = (cpuMs(host.pid) - cpuBefore) / rounds;

        // The other client runs on a thread of its own, so that this thread's
        // parsing of the init answers does not count as its waiting.
        const caller = new Worker(new URL(import.meta.url), { workerData: { url, object: options.object, method: options.method } });
        await new Promise((resolve) => caller.once('message', resolve)); // connected
        for (let i = 0; i < Math.min(rounds, 50); ++i) await initClient.request({ type: TypeInit });
        caller.postMessage('stop');
        const callLatencies = await new Promise((resolve, reject) => {
            caller.once('message', resolve);
            caller.once('error', reject);
        });
        initClient.socket.close();
        return {
            objects,
            firstMs,
            firstCpuMs,
            initMs: median(roundTrips),
            hostCpuMsPerInit: cpuPerInit,
            callMedianMs: median(callLatencies),
            callMaxMs: Math.max(...callLatencies),
            calls: callLatencies.length,
        };
    } finally {
        host.kill('SIGTERM');
    }
}

async function callUntilStopped({ url, object, method }) {
    const client = await connect(url);
    let calling = true;
    parentPort.once('message', () => (calling = false));
    parentPort.postMessage('connected');
    const latencies = [];
    while (calling) {
        const start = process.hrtime.bigint();
        const answer = await client.request({ type: TypeInvokeMethod, object, method, args: [2, 3] });
        if (answer.data !== 5) throw new Error(`call answered ${JSON.stringify(answer.data)}`);
        latencies.push(Number(process.hrtime.bigint() - start) / 1e6);
    }
    client.socket.close();
    parentPort.postMessage(latencies);
}

if (!isMainThread) {
    await callUntilStopped(workerData);
    process.exit(0);
}

const options = parseArguments(process.argv.slice(2));
const results = [];
for (const objects of options.objects) results.push(await measure(options, objects));
console.log('objects  first init ms  its host CPU ms  init round trip ms (median)  host CPU ms/init  other client: calls  median ms  max ms');
for (const r of results)
    console.log(
        `${String(r.objects).padStart(7)}  ${r.firstMs.toFixed(2).padStart(13)}  ${r.firstCpuMs.toFixed(0).padStart(15)}  ` +
            `${r.initMs.toFixed(2).padStart(28)}  ${r.hostCpuMsPerInit.toFixed(2).padStart(16)}  ` +
            `${String(r.calls).padStart(19)}  ${r.callMedianMs.toFixed(3).padStart(9)}  ${r.callMaxMs.toFixed(2).padStart(6)}`,
    );
if (results.length >= 2) {
    const [a, b] = [results[0], results[results.length - 1]];
    console.log(
        `time(${b.objects})/time(${a.objects}): round trip ${(b.initMs / a.initMs).toFixed(1)}, host CPU ${(b.hostCpuMsPerInit / a.hostCpuMsPerInit).toFixed(1)}`,
    );
}
process.exit(0);
