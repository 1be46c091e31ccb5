// deskhand-mcp on a private X desktop (Xvfb, openbox, xterms running
// `cat > FILE`), driven by the official SDK client; the X server, the window
// manager and the xterms are the witnesses.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { RawPeer, connect, decodeJpeg, mcpBin, startDesktop, tempDir, waitFor } from './common.mjs';

// An xterm whose typed lines land in a file; its window id and geometry.
async function xterm(desktop, dir, title, geometry) {
  const file = path.join(dir, `${title}.txt`);
  const child = desktop.spawnClient('xterm', ['-T', title, '-geometry', geometry, '-e', 'sh', '-c', `exec cat > '${file}'`]);
  const window = await waitFor(() => {
    try {
      return desktop.run('xdotool', ['search', '--onlyvisible', '--name', `^${title}$`]).split('\n')[0] || undefined;
    } catch {
      return undefined;
    }
  }, `the xterm "${title}" to show`);
  const shell = Object.fromEntries(desktop.run('xdotool', ['getwindowgeometry', '--shell', window]).split('\n')
    .map((line) => line.split('=')).map(([key, value]) => [key, Number(value)]));
  return { child, file, window, x: shell.X, y: shell.Y, width: shell.WIDTH, height: shell.HEIGHT };
}

function activeWindow(desktop) {
  try {
    return desktop.run('xdotool', ['getactivewindow']);
  } catch {
    return '';
  }
}

test('on X11: a click lands, text arrives in xterm, the screenshot is a JPEG of the reported size', async () => {
  const desktop = await startDesktop({ width: 1280, height: 800 });
  const dir = tempDir();
  let client;
  try {
    const a = await xterm(desktop, dir, 'mcp-a', '60x10+20+20');
    const b = await xterm(desktop, dir, 'mcp-b', '60x10+600+400');
    await waitFor(() => (activeWindow(desktop) === b.window ? true : undefined), 'the newest xterm to have the focus');
    ({ client } = await connect(mcpBin, [], { DISPLAY: desktop.display }));

    const status = await client.callTool({ name: 'status', arguments: {} });
    assert.deepEqual(status.structuredContent, { ok: true, accessibility: true, screen: true });

    // The window manager focuses the window a click lands in.
    const at = { x: a.x + Math.round(a.width / 2), y: a.y + Math.round(a.height / 2) };
    const click = await client.callTool({ name: 'click', arguments: at });
    assert.equal(click.isError, undefined, JSON.stringify(click));
    await waitFor(() => (activeWindow(desktop) === a.window ? true : undefined), 'the click to focus the first xterm');
    const cursor = await client.callTool({ name: 'cursor', arguments: {} });
    assert.deepEqual(cursor.structuredContent, { ok: true, ...at });
    const pointer = desktop.run('xdotool', ['getmouselocation', '--shell']);
    assert.match(pointer, new RegExp(`X=${at.x}\\nY=${at.y}\\n`));

    const typed = await client.callTool({ name: 'type', arguments: { text: 'hello from MCP, grüße\n' } });
    assert.equal(typed.isError, undefined, JSON.stringify(typed));
    await waitFor(() => (fs.existsSync(a.file) && fs.readFileSync(a.file, 'utf8') === 'hello from MCP, grüße\n'
      ? true : undefined), 'the typed line in the first xterm\'s file');
    const keyed = await client.callTool({ name: 'key', arguments: { keys: ['x'] } });
    assert.equal(keyed.isError, undefined);
    await client.callTool({ name: 'key', arguments: { keys: ['enter'] } });
    await waitFor(() => (fs.readFileSync(a.file, 'utf8').endsWith('\nx\n') ? true : undefined),
      'the chord\'s key in the first xterm\'s file');
    assert.equal(fs.existsSync(b.file) ? fs.readFileSync(b.file, 'utf8') : '', '', 'nothing reached the other xterm');

    const front = await client.callTool({ name: 'frontmost', arguments: {} });
    assert.equal(front.structuredContent.app.pid, a.child.pid, JSON.stringify(front.structuredContent));
    const owner = await client.callTool({ name: 'app_at', arguments: { x: b.x + 10, y: b.y + 10 } });
    assert.equal(owner.structuredContent.app.pid, b.child.pid, JSON.stringify(owner.structuredContent));

    const shot = await client.callTool({ name: 'screenshot', arguments: { max_width: 640 } });
    assert.equal(shot.isError, undefined);
    const [image, text] = shot.content;
    assert.equal(image.type, 'image');
    assert.equal(image.mimeType, 'image/jpeg');
    const info = JSON.parse(text.text);
    assert.deepEqual(info, { ok: true, width: 640, height: 400, display: { x: 0, y: 0, width: 1280, height: 800 },
      displays: 1 });
    assert.deepEqual(decodeJpeg(image.data), { format: 'JPEG', width: 640, height: 400 });
  } finally {
    await client?.close();
    desktop.stop();
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

test('on X11: a cancelled call gets no response, and one waiting behind it never runs', async () => {
  const desktop = await startDesktop();
  const dir = tempDir();
  // An application that takes the whole five seconds open_app waits for, so
  // the calls behind it are surely still waiting when the cancellations come.
  fs.mkdirSync(path.join(dir, 'applications'));
  fs.writeFileSync(path.join(dir, 'applications', 'deskhand-slow.desktop'),
    '[Desktop Entry]\nType=Application\nName=Slow\nExec=sleep 7\n');
  const peer = new RawPeer(mcpBin, [], { DISPLAY: desktop.display, XDG_DATA_HOME: dir });
  try {
    const call = (id, name, args) => ({ jsonrpc: '2.0', id, method: 'tools/call', params: { name, arguments: args } });
    const cancel = (id) => ({ jsonrpc: '2.0', method: 'notifications/cancelled', params: { requestId: id, reason: 'test' } });
    peer.send({ jsonrpc: '2.0', id: 1, method: 'initialize', params: { protocolVersion: '2025-06-18',
      capabilities: {}, clientInfo: { name: 'raw', version: '0' } } }, { jsonrpc: '2.0', method: 'notifications/initialized' },
    call(2, 'move', { x: 7, y: 9 }));
    await peer.responses(2);
    peer.send(call(3, 'open_app', { name: 'deskhand-slow' }));
    // Once the application runs, open_app is surely in progress.
    await waitFor(() => {
      try {
        return desktop.run('ps', ['--ppid', String(peer.child.pid), '-o', 'args=']).includes('sleep 7') ? true : undefined;
      } catch {
        return undefined;  // ps fails while there is no child
      }
    }, 'open_app to start the application');
    peer.send(call(4, 'move', { x: 50, y: 60 }), cancel(3), cancel(4), call(5, 'cursor', {}),
      { jsonrpc: '2.0', id: 6, method: 'ping' });
    // ping is answered while open_app still runs.
    const early = await peer.responses(3);
    assert.equal(early[2].id, 6);
    const { status, responses } = await peer.close(30000);
    assert.deepEqual(status, { code: 0, signal: null });
    assert.deepEqual(responses.map((r) => r.id), [1, 2, 6, 5]);
    assert.deepEqual(responses[3].result.structuredContent, { ok: true, x: 7, y: 9 }, 'the cancelled move never ran');
  } finally {
    if (peer.child.exitCode === null) peer.child.kill('SIGKILL');
    desktop.stop();
    fs.rmSync(dir, { recursive: true, force: true });
  }
});
