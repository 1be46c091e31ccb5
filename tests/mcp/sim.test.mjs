// deskhand-sim --mcp driven by the official SDK client: the tool list and
// its schemas, every tool against the simulated desktop's trace, the kinds
// of error, and the JSON-RPC framing that the SDK never exercises.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { Ajv2020, McpError, ErrorCode, LATEST_PROTOCOL_VERSION, RawPeer, TOOL_NAMES, connect, decodeJpeg,
  simBin, simWorld } from './common.mjs';

const WORLD = {
  pointer: { x: 5, y: 6 },
  idle: 12.5,
  apps: [{ pid: 100, name: 'Editor', bundleId: 'org.example.editor', path: '/Applications/Editor.app' },
    { pid: 200, name: 'Viewer' }],
  frontmost: 100,
  windows: [{ kCGWindowLayer: 0, kCGWindowOwnerPID: 200, kCGWindowBounds: { X: 300, Y: 200, Width: 400, Height: 300 } }],
  elements: [{ frame: { x: 10, y: 10, width: 100, height: 30 },
    attributes: { AXRole: 'AXButton', AXTitle: 'Save' } }],
  focused: { AXRole: 'AXTextField', AXSubrole: 'AXSecureTextField', AXTitle: 'Password' },
  bundles: { 'org.example.editor': '/Applications/Editor.app' },
  displays: [{ frame: { x: 0, y: 0, width: 1512, height: 982 }, width: 1512, height: 982 },
    { frame: { x: 1512, y: -100, width: 1000, height: 800 }, width: 2000, height: 1600 }],
};

// The result a tool call gave: its text parsed, and the result itself.
async function call(client, name, args) {
  const result = await client.callTool({ name, arguments: args });
  const text = result.content.find((item) => item.type === 'text')?.text;
  return { result, text, json: !result.isError && text !== undefined ? JSON.parse(text) : undefined };
}

test('lists the fifteen tools, each with a schema that compiles and says what every argument means', async () => {
  const sim = simWorld({});
  const { client } = await connect(simBin, sim.args);
  try {
    const { tools } = await client.listTools();
    assert.deepEqual(tools.map((tool) => tool.name), TOOL_NAMES);
    const ajv = new Ajv2020({ strict: true, allErrors: true });
    for (const tool of tools) {
      assert.ok(tool.description.length > 40, `${tool.name}: a description a model can act on`);
      const schema = tool.inputSchema;
      assert.ok(ajv.validateSchema(schema), `${tool.name}: ${ajv.errorsText()}`);
      ajv.compile(schema);
      assert.equal(schema.type, 'object', tool.name);
      assert.equal(schema.additionalProperties, false, tool.name);
      for (const [name, property] of Object.entries(schema.properties))
        assert.ok(property.description?.length > 5, `${tool.name}.${name} has a description`);
      for (const name of schema.required ?? []) assert.ok(name in schema.properties, `${tool.name}.${name}`);
    }
    const required = Object.fromEntries(tools.map((tool) => [tool.name, tool.inputSchema.required ?? []]));
    assert.deepEqual(required.click, ['x', 'y']);
    assert.deepEqual(required.drag, ['x', 'y', 'x2', 'y2']);
    assert.deepEqual(required.key, ['keys']);
    assert.deepEqual(required.screenshot, []);
  } finally {
    await client.close();
  }
});

// Arguments the advertised schema and the server must judge alike.
const ARGUMENT_CASES = [
  ['move', { x: 1.5, y: -20 }],
  ['move', { x: 1 }],
  ['move', { x: '1', y: 2 }],
  ['move', { x: true, y: 2 }],
  ['move', { x: 1, y: 2, z: 3 }],
  ['click', { x: 1, y: 2, button: 'right', count: 2 }],
  ['click', { x: 1, y: 2, button: 'Right' }],
  ['click', { x: 1, y: 2, count: 4 }],
  ['click', { x: 1, y: 2, count: 0 }],
  ['click', { x: 1, y: 2, count: 1.5 }],
  ['click', { x: 1, y: 2, count: 2.0 }],
  ['scroll', { x: 1, y: 2, dy: -3 }],
  ['scroll', { x: 1, y: 2, dy: 0.5 }],
  ['type', { text: 'hi' }],
  ['type', { text: 5 }],
  ['type', {}],
  ['key', { keys: ['ctrl', 'c'] }],
  ['key', { keys: [] }],
  ['key', { keys: 'ctrl+c' }],
  ['key', { keys: ['ctrl', 3] }],
  ['open_app', { name: 'org.example.editor' }],
  ['open_app', { name: null }],
  ['screenshot', {}],
  ['screenshot', { display: -1 }],
  ['screenshot', { max_width: 0 }],
  ['screenshot', { quality: 1.5 }],
  ['screenshot', { quality: 0.5, display: 1, max_width: 100, exclude_pid: 5 }],
  ['status', { verbose: true }],
  ['cursor', {}],
];

test('the server accepts exactly the arguments its schemas accept; a refusal is a tool error naming the argument',
  async () => {
    const sim = simWorld(WORLD);
    const { client } = await connect(simBin, sim.args);
    try {
      const { tools } = await client.listTools();
      const ajv = new Ajv2020({ strict: true });
      const schemas = Object.fromEntries(tools.map((tool) => [tool.name, ajv.compile(tool.inputSchema)]));
      for (const [name, args] of ARGUMENT_CASES) {
        const valid = schemas[name](args);
        const { result, text } = await call(client, name, args);
        const refused = result.isError === true && text.startsWith(`Input validation error: Invalid arguments for tool ${name}: `);
        assert.equal(refused, !valid, `${name} ${JSON.stringify(args)}: schema says ${valid}, server said ${text}`);
        if (refused) {
          const named = Object.keys(schemas[name].schema.properties).concat(Object.keys(args));
          assert.ok(named.some((arg) => text.includes(arg)), `${text} names the argument`);
        }
      }
    } finally {
      await client.close();
    }
  });

test('every tool on the simulated desktop: replies as the agent gives them, input as the trace shows it', async () => {
  const sim = simWorld(WORLD);
  const { client } = await connect(simBin, sim.args);
  const calls = [];
  try {
    const expectations = [
      ['status', {}, { ok: true, accessibility: true, screen: true }],
      ['cursor', {}, { ok: true, x: 5, y: 6 }],
      ['idle', {}, { ok: true, seconds: 12.5 }],
      ['move', { x: 640, y: -200 }, { ok: true }],
      ['cursor', {}, { ok: true, x: 640, y: -200 }],
      ['click', { x: 100, y: 80, button: 'right', count: 2 }, { ok: true }],
      ['drag', { x: 10, y: 10, x2: 30, y2: 50 }, { ok: true }],
      ['scroll', { x: 500, y: 400, dx: 2, dy: -3 }, { ok: true }],
      ['type', { text: 'Grüße 👋' }, { ok: true }],
      ['key', { keys: ['ctrl', 'shift', 't'] }, { ok: true }],
      ['frontmost', {}, { ok: true, app: WORLD.apps[0] }],
      ['app_at', { x: 300, y: 200 }, { ok: true, app: { pid: 200, name: 'Viewer' } }],
      ['app_at', { x: 700, y: 200 }, { ok: true, app: null }],
      ['element_at', { x: 10, y: 39.5 }, { ok: true, element: { role: 'AXButton', title: 'Save', secure: false } }],
      ['element_at', { x: 110, y: 10 }, { ok: true, element: null }],
      ['focused', {}, { ok: true, element: { role: 'AXTextField', subrole: 'AXSecureTextField', title: 'Password',
        secure: true } }],
      ['open_app', { name: 'org.example.editor' }, { ok: true, path: '/Applications/Editor.app' }],
    ];
    for (const [name, args, expected] of expectations) {
      const { result, json } = await call(client, name, args);
      assert.equal(result.isError, undefined, `${name}: ${JSON.stringify(result)}`);
      assert.deepEqual(json, expected, name);
      assert.deepEqual(result.structuredContent, expected, `${name}: structured content`);
      calls.push(name);
    }

    const shot = await client.callTool({ name: 'screenshot', arguments: { display: 1, max_width: 800, quality: 0.5 } });
    assert.equal(shot.isError, undefined);
    assert.deepEqual(shot.content.map((item) => item.type), ['image', 'text']);
    const [image, text] = shot.content;
    assert.equal(image.mimeType, 'image/jpeg');
    const info = JSON.parse(text.text);
    assert.deepEqual(info, { ok: true, width: 800, height: 640, display: { x: 1512, y: -100, width: 1000, height: 800 },
      displays: 2 });
    assert.deepEqual(shot.structuredContent, info, 'the image is not repeated in the structured content');
    assert.deepEqual(decodeJpeg(image.data), { format: 'JPEG', width: 800, height: 640 });
  } finally {
    await client.close();
  }

  // The input the tools posted, in order, as the simulated desktop saw it.
  const trace = sim.trace();
  const posted = trace.filter((entry) => entry.call === 'CGEventPost');
  const mouse = posted.filter((entry) => entry.kind === 'mouse').map((entry) => [entry.type, entry.x, entry.y]);
  assert.deepEqual(mouse.slice(0, 6), [[5, 640, -200], [5, 100, 80], [3, 100, 80], [4, 100, 80], [3, 100, 80],
    [4, 100, 80]], 'move, then a right double click (types 3/4 are the right button)');
  assert.deepEqual(mouse.slice(6, 8), [[5, 10, 10], [1, 10, 10]], 'the drag starts with a move and a left press');
  assert.deepEqual(mouse[mouse.length - 2], [2, 30, 50], 'the drag releases at its end');
  assert.deepEqual(mouse[mouse.length - 1], [5, 500, 400], 'the scroll moves there first');
  const scroll = posted.find((entry) => entry.kind === 'scroll');
  assert.deepEqual(scroll.wheels, [-3, 2, 0]);
  const keys = posted.filter((entry) => entry.kind === 'keyboard');
  const typed = keys.filter((entry) => entry.down && entry.unicode).flatMap((entry) => entry.unicode);
  assert.equal(String.fromCharCode(...typed), 'Grüße 👋');
  const chord = keys.filter((entry) => !entry.unicode);
  assert.deepEqual(chord.map((entry) => [entry.key, entry.down, entry.flags]),
    [[17, true, 0x60000], [17, false, 0x60000]], 't with control and shift');
  assert.deepEqual(trace.filter((entry) => entry.call === 'openApplicationAtURL').map((entry) => entry.path),
    ['/Applications/Editor.app']);
  const capture = trace.find((entry) => entry.call === 'captureImage');
  assert.deepEqual([capture.width, capture.height], [800, 640]);
  assert.deepEqual(trace.find((entry) => entry.call === 'jpeg'), { t: capture.t, call: 'jpeg', quality: 0.5 });
});

test('an unknown tool is a JSON-RPC error; bad arguments and a failing operation are tool errors', async () => {
  const sim = simWorld({ ...WORLD, accessibility: false, capture_error: 'The display went away.' });
  const { client } = await connect(simBin, sim.args);
  try {
    await assert.rejects(client.callTool({ name: 'teleport', arguments: {} }),
      (error) => error instanceof McpError && error.code === ErrorCode.InvalidParams && /teleport/.test(error.message));
    const cases = [
      ['move', { x: 1 }, 'Input validation error: Invalid arguments for tool move: y is required'],
      ['key', { keys: 'ctrl+c' }, 'Input validation error: Invalid arguments for tool key: keys must be an array of key names'],
      ['click', { x: 1, y: 1, button: 'left', where: 1 }, 'Input validation error: Invalid arguments for tool click: unexpected argument "where"'],
      ['move', { x: 1, y: 2 }, 'accessibility'],
      ['key', { keys: ['ctrl', 'hyperspace'] }, 'accessibility'],
      ['screenshot', {}, 'screen: The display went away.'],
      ['open_app', { name: 'Nope' }, 'No app named Nope was found.'],
    ];
    for (const [name, args, message] of cases) {
      const result = await client.callTool({ name, arguments: args });
      assert.deepEqual(result, { content: [{ type: 'text', text: message }], isError: true }, `${name} ${JSON.stringify(args)}`);
    }
  } finally {
    await client.close();
  }
  // Nothing reached the desktop: refused arguments never become a request.
  assert.deepEqual(sim.trace().filter((entry) => entry.call === 'CGEventPost'), []);
});

test('a failing operation on a trusted desktop gives the agent\'s own text', async () => {
  const sim = simWorld({});
  const { client } = await connect(simBin, sim.args);
  try {
    const result = await client.callTool({ name: 'key', arguments: { keys: ['ctrl', 'hyperspace'] } });
    assert.deepEqual(result, { content: [{ type: 'text', text: 'Unknown key hyperspace' }], isError: true });
  } finally {
    await client.close();
  }
});

const INIT = (version, id = 1) => ({ jsonrpc: '2.0', id, method: 'initialize',
  params: { protocolVersion: version, capabilities: {}, clientInfo: { name: 'raw', version: '0' } } });

test('initialize answers the client\'s protocol version when it is one the server speaks, else its latest', async () => {
  const table = [
    ['2024-11-05', '2024-11-05'],
    ['2025-03-26', '2025-03-26'],
    ['2025-06-18', '2025-06-18'],
    ['2025-11-25', '2025-11-25'],
    ['2024-10-07', '2025-11-25'],
    ['2099-01-01', '2025-11-25'],
  ];
  const peer = new RawPeer(simBin, simWorld({}).args);
  peer.send(...table.map(([asked], i) => INIT(asked, i + 1)));
  const responses = await peer.responses(table.length);
  assert.deepEqual(responses.map((r) => [r.id, r.result.protocolVersion]), table.map(([, answer], i) => [i + 1, answer]));
  assert.equal(LATEST_PROTOCOL_VERSION, '2025-11-25', 'the pinned SDK\'s latest is the server\'s latest');
  assert.deepEqual(responses[0].result.capabilities, { tools: { listChanged: false } });
  assert.equal(responses[0].result.serverInfo.name, 'deskhand');
  assert.deepEqual((await peer.close()).status, { code: 0, signal: null });
});

test('malformed JSON-RPC gets the standard errors; notifications and responses get nothing', async () => {
  // The whole transcript in, the whole transcript out, in order: nothing here
  // reaches the tool worker except the last call.
  const transcript = [
    ['{"jsonrpc":"2.0","id":1,"method":"ping"', { id: null, error: { code: -32700, message: 'Parse error' } }],
    ['{"jsonrpc":"2.0","id":2,"method":"ping"} {}', { id: null, error: { code: -32700, message: 'Parse error' } }],
    ['[]', { id: null, error: { code: -32600, message: 'Invalid Request' } }],
    ['[{"jsonrpc":"2.0","id":3,"method":"ping"}]', { id: null, error: { code: -32600, message: 'Invalid Request' } }],
    ['"ping"', { id: null, error: { code: -32600, message: 'Invalid Request' } }],
    ['{"jsonrpc":"2.0","id":null,"method":"ping"}', { id: null, error: { code: -32600, message: 'Invalid Request' } }],
    ['{"jsonrpc":"2.0","id":1.5,"method":"ping"}', { id: null, error: { code: -32600, message: 'Invalid Request' } }],
    ['{"jsonrpc":"2.0","id":{"a":1},"method":"ping"}', { id: null, error: { code: -32600, message: 'Invalid Request' } }],
    ['{"id":4,"method":"ping"}', { id: 4, error: { code: -32600, message: 'Invalid Request' } }],
    ['{"jsonrpc":"1.0","id":5,"method":"ping"}', { id: 5, error: { code: -32600, message: 'Invalid Request' } }],
    ['{"jsonrpc":"2.0","id":6,"method":7}', { id: 6, error: { code: -32600, message: 'Invalid Request' } }],
    ['{"jsonrpc":"2.0","id":7}', { id: 7, error: { code: -32600, message: 'Invalid Request' } }],
    ['{"jsonrpc":"2.0","id":"eight","method":"resources/list"}', { id: 'eight', error: { code: -32601, message: 'Method not found' } }],
    ['{"jsonrpc":"2.0","id":9,"method":"tools/list","params":[1]}', { id: 9, error: { code: -32602, message: 'Invalid params: params must be an object' } }],
    ['{"jsonrpc":"2.0","id":10,"method":"tools/call"}', { id: 10, error: { code: -32602, message: 'Invalid params: tools/call needs the tool\'s name' } }],
    ['{"jsonrpc":"2.0","method":"notifications/initialized"}', null],
    ['{"jsonrpc":"2.0","method":"no/such/notification","params":[]}', null],
    ['{"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":99}}', null],
    ['{"method":"ping"}', null],
    ['{"jsonrpc":"2.0","id":11,"result":{}}', null],
    ['{"jsonrpc":"2.0","id":12,"error":{"code":1,"message":"no"}}', null],
    ['   ', null],
    ['{"jsonrpc":"2.0","id":"\u00e9\uD83D\uDC4B","method":"ping"}', { id: 'é👋', result: {} }],
    ['{"jsonrpc":"2.0","id":13,"method":"ping","params":{"_meta":{}}}', { id: 13, result: {} }],
    ['{"jsonrpc":"2.0","id":14,"method":"tools/call","params":{"name":"cursor","arguments":[]}}', { id: 14, error: { code: -32602, message: 'Invalid params: arguments must be an object' } }],
  ];
  const peer = new RawPeer(simBin, simWorld({}).args);
  peer.send(...transcript.map(([line]) => line));
  const { status, responses } = await peer.close();
  assert.deepEqual(status, { code: 0, signal: null });
  const expected = transcript.filter(([, response]) => response).map(([, response]) => ({ jsonrpc: '2.0', ...response }));
  assert.deepEqual(responses, expected);
});

test('at the end of input every call read is answered, then the server exits with status 0', async () => {
  const sim = simWorld({});
  const peer = new RawPeer(simBin, sim.args);
  const n = 50;
  peer.send(INIT('2025-06-18'), { jsonrpc: '2.0', method: 'notifications/initialized' },
    ...Array.from({ length: n }, (_, i) => ({ jsonrpc: '2.0', id: 100 + i, method: 'tools/call',
      params: { name: 'move', arguments: { x: i, y: 2 * i } } })));
  const { status, responses } = await peer.close();
  assert.deepEqual(status, { code: 0, signal: null });
  assert.deepEqual(responses.slice(1).map((r) => [r.id, r.result.content[0].text]),
    Array.from({ length: n }, (_, i) => [100 + i, '{"ok":true}']));
  const moves = sim.trace().filter((entry) => entry.call === 'CGEventPost').map((entry) => [entry.x, entry.y]);
  assert.deepEqual(moves, Array.from({ length: n }, (_, i) => [i, 2 * i]), 'the calls ran in the order sent');
});
