// Shared by the MCP tests: the pinned SDK from the build folder, the servers
// under test, a raw JSON-RPC peer, private X desktops and witnesses.
import { spawn, execFileSync } from 'node:child_process';
import { createRequire } from 'node:module';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

const build = process.env.DESKHAND_BUILD;
if (!build) throw new Error('DESKHAND_BUILD must name the build folder (ctest sets it)');
export const nodeModules = path.join(build, 'tests', 'mcp-node', 'node_modules');
const load = createRequire(nodeModules + path.sep);

export const { Client } = load('@modelcontextprotocol/sdk/client/index.js');
export const { StdioClientTransport } = load('@modelcontextprotocol/sdk/client/stdio.js');
export const { McpError, ErrorCode, LATEST_PROTOCOL_VERSION } = load('@modelcontextprotocol/sdk/types.js');
export const Ajv2020 = load('ajv/dist/2020').default;

export const simBin = path.join(build, 'deskhand-sim');
export const mcpBin = path.join(build, 'deskhand-mcp');
export const inspectorCli = path.join(nodeModules, '@modelcontextprotocol', 'inspector-cli', 'build', 'index.js');

export const TOOL_NAMES = ['status', 'cursor', 'idle', 'move', 'click', 'drag', 'scroll', 'type', 'key', 'frontmost',
  'app_at', 'element_at', 'focused', 'open_app', 'screenshot'];

export function tempDir() {
  return fs.mkdtempSync(path.join(os.tmpdir(), 'deskhand-mcp-'));
}

// A simulated desktop from a world object; its trace file's path too.
export function simWorld(world) {
  const dir = tempDir();
  const worldPath = path.join(dir, 'world.json');
  fs.writeFileSync(worldPath, JSON.stringify(world));
  return { dir, args: ['--world', worldPath, '--trace', path.join(dir, 'trace.jsonl'), '--mcp'],
    trace: () => fs.readFileSync(path.join(dir, 'trace.jsonl'), 'utf8').split('\n').filter(Boolean)
      .map((line) => JSON.parse(line)) };
}

// The SDK client connected to a server started with these arguments.
export async function connect(command, args, env = {}) {
  const transport = new StdioClientTransport({ command, args, env: { PATH: process.env.PATH, ...env },
    stderr: 'ignore' });
  const client = new Client({ name: 'deskhand-tests', version: '1.0.0' });
  await client.connect(transport);
  return { client, transport };
}

// Waits until check() gives a value other than undefined, or fails with the
// message once the wall-clock deadline has passed.
export async function waitFor(check, what, ms = 20000) {
  const deadline = Date.now() + ms;
  for (;;) {
    const value = await check();
    if (value !== undefined) return value;
    if (Date.now() > deadline) throw new Error(`timed out after ${ms} ms waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

// A server spoken to line by line, for what the SDK never sends.
export class RawPeer {
  constructor(command, args, env = {}) {
    this.child = spawn(command, args, { env: { ...process.env, ...env }, stdio: ['pipe', 'pipe', 'ignore'] });
    this.lines = [];
    this.exit = new Promise((resolve) => this.child.on('exit', (code, signal) => resolve({ code, signal })));
    let pending = '';
    this.child.stdout.on('data', (chunk) => {
      pending += chunk.toString('utf8');
      let lf;
      while ((lf = pending.indexOf('\n')) >= 0) {
        this.lines.push(pending.slice(0, lf));
        pending = pending.slice(lf + 1);
      }
    });
  }

  send(...messages) {
    this.child.stdin.write(messages.map((m) => (typeof m === 'string' ? m : JSON.stringify(m)) + '\n').join(''));
  }

  // The responses (parsed) once there are at least n, within the deadline.
  async responses(n, ms = 20000) {
    await waitFor(() => (this.lines.length >= n ? true : undefined), `${n} responses (have ${this.lines.length})`, ms);
    return this.lines.map((line) => JSON.parse(line));
  }

  // Ends the input; the exit status and the responses written until then.
  async close(ms = 20000) {
    this.child.stdin.end();
    let timer;
    const timeout = new Promise((_, reject) => {
      timer = setTimeout(() => reject(new Error(`server still running ${ms} ms after its input ended`)), ms);
    });
    const status = await Promise.race([this.exit, timeout]).finally(() => clearTimeout(timer));
    return { status, responses: this.lines.map((line) => JSON.parse(line)) };
  }
}

// Width and height of a JPEG given as Base64, decoded in full by ImageMagick
// (which fails on a truncated or corrupt image).
export function decodeJpeg(base64) {
  const dir = tempDir();
  const file = path.join(dir, 'shot.jpg');
  fs.writeFileSync(file, Buffer.from(base64, 'base64'));
  try {
    const out = execFileSync('convert', ['-regard-warnings', file, '-format', '%m %w %h', 'info:'], { encoding: 'utf8' });
    const [format, width, height] = out.trim().split(' ');
    return { format, width: Number(width), height: Number(height) };
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

// A private X desktop: Xvfb on a display it picks itself (-displayfd) and
// openbox; stop() ends both and every client started with spawnClient.
export async function startDesktop({ width = 1280, height = 800 } = {}) {
  const children = [];
  const xvfb = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', `${width}x${height}x24`, '-nolisten', 'tcp',
    '-noreset'], { stdio: ['ignore', 'ignore', 'ignore', 'pipe'] });
  children.push(xvfb);
  let number = '';
  const display = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('Xvfb gave no display number within 20 s')), 20000);
    xvfb.stdio[3].on('data', (chunk) => {
      number += chunk.toString();
      if (number.includes('\n')) {
        clearTimeout(timer);
        resolve(':' + number.trim());
      }
    });
    xvfb.on('exit', () => reject(new Error('Xvfb exited before giving a display number')));
  });
  const env = { ...process.env, DISPLAY: display };
  delete env.DBUS_SESSION_BUS_ADDRESS;
  const run = (command, args) => execFileSync(command, args, { env, encoding: 'utf8' }).trim();
  const spawnClient = (command, args) => {
    const child = spawn(command, args, { env, stdio: 'ignore' });
    children.push(child);
    return child;
  };
  spawnClient('openbox', ['--sm-disable']);
  await waitFor(() => {
    try {
      return run('xprop', ['-root', '_NET_SUPPORTING_WM_CHECK']).includes('window id') ? true : undefined;
    } catch {
      return undefined;
    }
  }, 'openbox to manage the screen');
  const stop = () => {
    for (const child of children.reverse()) if (child.exitCode === null) child.kill('SIGKILL');
  };
  return { display, env, run, spawnClient, stop };
}
