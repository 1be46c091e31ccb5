// The MCP inspector's command-line client (pinned in package-lock.json)
// lists deskhand's tools and calls one, as a user checking a set-up would.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { TOOL_NAMES, inspectorCli, simBin, simWorld } from './common.mjs';

// Runs the inspector CLI against the simulated server; its parsed output.
function inspect(serverArgs, methodArgs) {
  // WORKAROUND: inspector-cli 1.0.5 finds its own package.json relative to
  // the working directory, so it must run from its build folder.
  const out = execFileSync(process.execPath, [inspectorCli, simBin, ...serverArgs, ...methodArgs],
    { cwd: path.dirname(inspectorCli), encoding: 'utf8', timeout: 60000, stdio: ['ignore', 'pipe', 'pipe'] });
  return JSON.parse(out);
}

test('the inspector CLI lists the tools', () => {
  const { tools } = inspect(simWorld({}).args, ['--method', 'tools/list']);
  assert.deepEqual(tools.map((tool) => tool.name), TOOL_NAMES);
  assert.deepEqual(tools.find((tool) => tool.name === 'move').inputSchema.required, ['x', 'y']);
});

test('the inspector CLI calls a tool, and the move reaches the simulated desktop', () => {
  const sim = simWorld({});
  const result = inspect(sim.args, ['--method', 'tools/call', '--tool-name', 'move', '--tool-arg', 'x=3', 'y=4.5']);
  assert.deepEqual(result.structuredContent, { ok: true });
  const posted = sim.trace().filter((entry) => entry.call === 'CGEventPost');
  assert.deepEqual(posted.map((entry) => [entry.kind, entry.x, entry.y]), [['mouse', 3, 4.5]]);
});
