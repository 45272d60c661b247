// Another client's calls while the host serves a large file: the test host
// serves a sparse file of SIZE MiB from --root, this thread downloads it
// (discarding the bytes) while a worker thread calls counter.increment()
// again and again, before and during the download.
//   node bench/filestream_bench.mjs TESTHOST_BINARY [--mib 1024]
// Prints the median and maximum call round trip alone and during the
// download, the download's time, and the host's peak resident memory.
import { spawn } from 'node:child_process';
import { mkdtempSync, openSync, closeSync, ftruncateSync, readFileSync, rmSync } from 'node:fs';
import { get } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Worker, isMainThread, parentPort, workerData } from 'node:worker_threads';
import { WebSocket } from 'ws';

const TypeInvokeMethod = 6;
const TypeResponse = 10;

function peakResidentKiB(pid) {
    const match = /VmHWM:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'));
    return match ? Number(match[1]) : NaN;
}

function residentKiB(pid) {
    const match = /VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'));
    return match ? Number(match[1]) : NaN;
}

async function callUntilStopped({ url }) {
    const socket = new WebSocket(url);
    await new Promise((resolve, reject) => {
        socket.once('open', resolve);
        socket.once('error', reject);
    });
    const pending = new Map();
    socket.on('message', (data) => {
        const message = JSON.parse(data.toString());
        if (message.type === TypeResponse && pending.has(message.id)) {
            pending.get(message.id)();
            pending.delete(message.id);
        }
    });
    let nextId = 1;
    let phase = 'alone';
    const latencies = { alone: [], during: [] };
    parentPort.on('message', (m) => (phase = m));
    parentPort.postMessage('connected');
    while (phase !== 'stop') {
        const id = nextId++;
        const start = process.hrtime.bigint();
        await new Promise((resolve) => {
            pending.set(id, resolve);
            socket.send(JSON.stringify({ type: TypeInvokeMethod, object: 'counter', method: 'increment', args: [], id }));
        });
        (latencies[phase] ?? latencies.during).push(Number(process.hrtime.bigint() - start) / 1e6);
    }
    socket.close();
    parentPort.postMessage(latencies);
}

if (!isMainThread) {
    await callUntilStopped(workerData);
    process.exit(0);
}

const args = process.argv.slice(2);
const binary = args[0];
const mib = args.includes('--mib') ? Number(args[args.indexOf('--mib') + 1]) : 1024;
if (!binary || !(mib > 0)) throw new Error('usage: node bench/filestream_bench.mjs TESTHOST_BINARY [--mib 1024]');

const root = mkdtempSync(join(tmpdir(), 'orvfilebench'));
const fd = openSync(join(root, 'big.bin'), 'w');
ftruncateSync(fd, mib * 1024 * 1024); // sparse
closeSync(fd);
const host = spawn(binary, ['--host', '127.0.0.1', '--port', '0', '--root', root], { stdio: ['pipe', 'pipe', 'inherit'] });
try {
    const url = await new Promise((resolve, reject) => {
        const timer = setTimeout(() => reject(new Error('host did not report its address in 20 s')), 20000);
        let seen = '';
        host.stdout.on('data', (chunk) => {
            seen += chunk;
            const match = /listening on (ws:\/\/\S+)/.exec(seen);
            if (match) {
                clearTimeout(timer);
                resolve(match[1]);
            }
        });
    });
    const caller = new Worker(new URL(import.meta.url), { workerData: { url } });
    await new Promise((resolve) => caller.once('message', resolve));
    await new Promise((resolve) => setTimeout(resolve, 1000));
    const residentBefore = residentKiB(host.pid);
    caller.postMessage('during');
    const started = process.hrtime.bigint();
    let received = 0;
    await new Promise((resolve, reject) => {
        get(`${url.replace('ws://', 'http://')}big.bin`, (response) => {
            response.on('data', (chunk) => (received += chunk.length));
            response.on('end', resolve);
            response.on('error', reject);
        }).on('error', reject);
    });
    const downloadMs = Number(process.hrtime.bigint() - started) / 1e6;
    const peak = peakResidentKiB(host.pid);
    caller.postMessage('stop');
    const latencies = await new Promise((resolve) => caller.once('message', resolve));
    const median = (v) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];
    const max = (v) => Math.max(...v);
    console.log(`file ${mib} MiB, received ${received} bytes in ${downloadMs.toFixed(0)} ms`);
    console.log(`host resident before ${residentBefore} KiB, peak ${peak} KiB`);
    console.log(`calls alone:  ${latencies.alone.length}, median ${median(latencies.alone).toFixed(3)} ms, max ${max(latencies.alone).toFixed(2)} ms`);
    console.log(`calls during: ${latencies.during.length}, median ${median(latencies.during).toFixed(3)} ms, max ${max(latencies.during).toFixed(2)} ms`);
} finally {
    host.kill('SIGTERM');
    rmSync(root, { recursive: true, force: true });
}
process.exit(0);
