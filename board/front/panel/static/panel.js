// The front panel: wires the connection to the LCD, the keypad and buttons, the indicators,
// the console, the sound and the microphone, the run controls and the panel's own states
// (disconnected, halted). window.panel exposes the parts and their counters to scripts (the
// browser test reads them).

import { AudioOut } from './audio_out.js';
import { Connection } from './connection.js';
import { ConsoleView } from './console_view.js';
import { CpuView, DisassemblyView, MemoryView } from './debug_views.js';
import { LogicAnalyzerView, groupBoxes } from './logic_analyzer.js';
import { ImageLoader } from './image_loader.js';
import { Indicators } from './indicators.js';
import { Keypad } from './keypad.js';
import { Lcd, saveCanvas } from './lcd.js';
import { MicMonitor } from './mic_monitor.js';
import { Microphone } from './microphone.js';
import { drawPanel } from './panel_picture.js';
import { RegisterView } from './register_view.js';
import { Session } from './session.js';

const $ = (id) => document.getElementById(id);

const wsUrl = new URL('ws', location.href);
wsUrl.protocol = location.protocol === 'https:' ? 'wss:' : 'ws:';
const connection = new Connection(wsUrl.href);
const lcd = new Lcd($('lcd'), $('lcd-bezel'));
const audio = new AudioOut();
const microphone = new Microphone(audio, connection);
const micMonitor = new MicMonitor(
  { state: $('mic-state'), meter: $('mic-level'), notice: $('mic-notice') },
  microphone,
);
const consoleView = new ConsoleView(
  { output: $('console-out'), form: $('console-form'), line: $('console-line') },
  (message) => connection.send(message),
);
const indicators = new Indicators({
  leftLed: $('led-left'),
  rightLed: $('led-right'),
  segs: $('segs'),
  segsByte: $('segs-byte'),
});
const imageLoader = new ImageLoader({
  input: $('image-file'),
  error: $('image-error'),
  notice: $('image-notice'),
  dropHint: $('drop-hint'),
});
const session = new Session(
  { soundButton: $('sound-capture'), recordButton: $('record'), status: $('session-status') },
  (message) => connection.send(message),
);
const registerView = new RegisterView({ details: $('registers'), list: $('register-list') }, (message) =>
  connection.request(message),
);
const viewRequest = (message) => connection.request(message);
const debugViews = {
  cpu: new CpuView(
    { details: $('cpu-view'), banked: $('cpu-banked'), registers: $('cpu-registers'), where: $('cpu-where'), banks: $('cpu-banks') },
    viewRequest,
  ),
  memory: new MemoryView(
    { details: $('memory-view'), form: $('memory-form'), address: $('memory-address'), length: $('memory-length'), status: $('memory-status'), dump: $('memory-dump') },
    viewRequest,
  ),
  disassembly: new DisassemblyView(
    { details: $('disassembly-view'), form: $('disassembly-form'), address: $('disassembly-address'), follow: $('disassembly-follow'), status: $('disassembly-status'), list: $('disassembly-list') },
    viewRequest,
  ),
  logic: new LogicAnalyzerView(
    { details: $('logic-view'), groups: $('logic-groups'), span: $('logic-span'), status: $('logic-status'), canvas: $('logic-canvas') },
    viewRequest,
    (message) => connection.send(message),
  ),
};
groupBoxes(
  $('logic-groups'),
  ['uart0', 'uart1', 'l3', 'iis', 'leds', 'segs', 'keypad', 'buttons', 'irq', 'cpu', 'timers', 'ports'],
  ['uart0', 'l3', 'leds', 'keypad', 'cpu', 'timers'],
);
const keypad = new Keypad($('keypad'), document.querySelectorAll('.push'), (message) =>
  connection.send(message),
);

const panel = {
  debugViews,
  connection,
  lcd,
  audio,
  microphone,
  micMonitor,
  imageLoader,
  session,
  registerView,
  keypad,
  hello: null,
  state: null,
  picturesReceived: 0,
  statesReceived: 0,
  stateReceivedAt: 0, // performance.now() when the latest state arrived, for pace measurements
  boots: 0, // the boots the server announced since this page connected
  get connected() {
    return connection.open;
  },
  get console() {
    return consoleView.text;
  },
  get sentLines() {
    return consoleView.sentLines;
  },
  // Text read back by the server from the LCD with the firmware's own font.
  async readText(x, y, count, size = 'normal') {
    return (await connection.request({ type: 'read_text', x, y, count, size })).text;
  },
  async findText(text, size = 'normal') {
    return (await connection.request({ type: 'find_text', text, size })).points;
  },
};
window.panel = panel;

// --- The connection: the board greys out with "disconnected" over the LCD while it is lost;
// the page keeps trying and comes back by itself when the server returns.

function showConnection(state, text) {
  document.body.dataset.connection = state;
  const status = $('connection');
  status.dataset.state = state;
  status.textContent = text;
  $('disconnected').hidden = state !== 'closed';
}

connection.addEventListener('open', () => showConnection('open', 'connected'));
connection.addEventListener('close', (event) => {
  const { code, reason } = event.detail;
  showConnection('closed', 'disconnected from the server, reconnecting…');
  // The WebSocket's close code stays at hand for whoever looks into a lost connection.
  $('connection').title = `WebSocket closed (${code}${reason ? ': ' + reason : ''})`;
  keypad.releaseAll();
});
connection.addEventListener('hello', (event) => {
  panel.hello = event.detail;
  $('image-name').textContent = event.detail.image;
  $('image-built').textContent = event.detail.built ? `built ${event.detail.built}` : '';
  if (event.detail.max_image_bytes) imageLoader.maxBytes = event.detail.max_image_bytes;
  // The server sends its console so far to every page that joins.
  consoleView.clear();
  const browserMic = event.detail.mic === 'browser';
  $('mic').disabled = !browserMic;
  $('mic-file').disabled = !browserMic;
  $('mic-status').textContent = browserMic
    ? 'The board hears this page: the computer’s microphone or a file.'
    : `The board’s microphone is set on the server (${event.detail.mic}).`;
  micMonitor.setSource(event.detail.mic);
});
connection.addEventListener('download', (event) => session.ready(event.detail));
connection.addEventListener('image_error', (event) => imageLoader.showError(event.detail.message));
connection.addEventListener('image_notice', (event) => imageLoader.showNotice(event.detail.message));
connection.addEventListener('booted', () => {
  panel.boots++;
  consoleView.clear();
  micMonitor.booted();
});
connection.addEventListener('console', (event) => consoleView.append(event.detail.text));
// A command the board refused: one line in the console, set apart from what the board sent.
connection.addEventListener('notice', (event) =>
  consoleView.append(`\n[s3cev40: ${event.detail.message}]\n`),
);
connection.addEventListener('picture', (event) => {
  panel.picturesReceived++;
  lcd.draw(event.detail);
});
connection.addEventListener('audio', (event) => audio.play(event.detail));
connection.addEventListener('state', (event) => showState(event.detail));

// The speed as the page names it: "fast" or the factor of real time.
const speedOf = (state) => (state.mode === 'fast' ? 'fast' : String(state.speed));
const speedLabel = (speed) => (speed === 'fast' ? 'as fast as possible' : `×${speed}`);

// A debugger beside the page (serve --gdb): while it holds the board, only the debugger lets
// it run; while one is attached, the page's pause and reset stop the board for it.
function showDebugger(debug) {
  const status = $('debugger-status');
  status.hidden = !debug;
  if (!debug) return;
  status.dataset.holds = String(debug.holds);
  status.textContent = debug.holds
    ? `Stopped by the debugger: ${debug.why}. Keys and console input wait until it runs on.`
    : debug.connected
      ? `A debugger at ${debug.address} lets the board run; Pause stops it for the debugger.`
      : `A debugger may attach at ${debug.address}.`;
}

function showState(state) {
  panel.state = state;
  panel.statesReceived++;
  panel.stateReceivedAt = performance.now();
  $('virtual-time').textContent = `${state.time.toFixed(3)} s`;
  const debug = state.debugger;
  const held = Boolean(debug?.holds);
  const debugged = Boolean(debug && (debug.holds || debug.connected));
  const running = !state.paused && !state.halted && !held;
  $('rtf').textContent = running ? `${state.rtf.toFixed(2)}×` : '–';
  $('busy').textContent = running ? `${(100 * state.busy).toFixed(1)} %` : '–';

  const speed = speedOf(state);
  for (const button of $('speeds').querySelectorAll('button'))
    button.setAttribute('aria-pressed', String(button.dataset.speed === speed));
  $('speed-now').textContent = held
    ? 'stopped by the debugger'
    : state.halted
      ? 'halted'
      : state.paused
        ? 'paused'
        : speedLabel(speed);
  $('pause').textContent = state.paused || held ? 'Run' : 'Pause';
  $('pause').disabled = state.halted || held;
  $('pause').title = held
    ? 'The debugger holds the board: continue it in GDB'
    : debugged
      ? 'Stop the board for the debugger, as Ctrl-C in GDB does'
      : 'Stop the board’s time; Run lets it go on';
  $('step').disabled = state.halted || debugged;
  $('step').title = debugged
    ? 'The debugger is in control of the board: step it from GDB'
    : 'Pause and let this much virtual time pass';
  const resetRefused = held && debug.connected;
  for (const id of ['reset', 'halt-reset']) {
    $(id).disabled = resetRefused;
    $(id).title = resetRefused
      ? 'The debugger holds the board: continue it in GDB first, or use monitor reset there'
      : debugged
        ? 'Boot the image afresh, stopped at main for the debugger'
        : 'Boot the image afresh';
  }
  $('image-file').disabled = Boolean(debug?.connected);
  showDebugger(debug);

  const soundFlows = state.mode === 'realtime' && state.speed === 1;
  const note = $('sound-note');
  note.hidden = soundFlows;
  note.textContent = soundFlows
    ? ''
    : `Sound is off at ${speedLabel(speed)}: it plays, and the microphone is heard, only at ×1.`;

  $('lcd-off').hidden = state.display;
  $('halted').hidden = !state.halted;
  $('halt-reason').textContent = state.halted ? state.halt_message : '';
  indicators.show(state);
  microphone.setRate(state.frame_rate);
  micMonitor.update(state);
}

// --- To the board.

for (const button of $('speeds').querySelectorAll('button')) {
  button.addEventListener('click', () => {
    const speed = button.dataset.speed;
    connection.send(speed === 'fast' ? { type: 'speed', mode: 'fast' } : { type: 'speed', factor: Number(speed) });
  });
}
$('pause').addEventListener('click', () => {
  connection.send({ type: panel.state?.paused ? 'resume' : 'pause' });
});
$('step').addEventListener('click', () => {
  connection.send({ type: 'step', ns: Number($('step-size').value) });
});
$('reset').addEventListener('click', () => connection.send({ type: 'reset' }));
$('halt-reset').addEventListener('click', () => connection.send({ type: 'reset' }));

const timeTag = () => (panel.state ? panel.state.time.toFixed(3).replace('.', '_') : '0');
$('screenshot').addEventListener('click', () => lcd.savePng(`s3cev40-lcd-${timeTag()}s.png`));
$('panel-shot').addEventListener('click', () => {
  const picture = drawPanel({
    lcd: lcd.canvas,
    keys: [...document.querySelectorAll('.key')].map((key) => ({
      label: key.textContent,
      down: key.dataset.down === 'true',
    })),
    buttons: [...document.querySelectorAll('.push')].map((button) => ({
      label: button.textContent,
      down: button.dataset.down === 'true',
    })),
    state: panel.state,
  });
  saveCanvas(picture, `s3cev40-panel-${timeTag()}s.png`);
});

// The LCD's scale, kept for the next visit.
const scaleSelect = $('lcd-scale');
scaleSelect.value = localStorage.getItem('s3cev40.lcdScale') ?? 'fit';
lcd.setScale(scaleSelect.value);
scaleSelect.addEventListener('change', () => {
  lcd.setScale(scaleSelect.value);
  localStorage.setItem('s3cev40.lcdScale', lcd.scale);
});

// --- Sound: the audio context may start at once or only with the first gesture on the page,
// as the browser allows.

audio.start();
for (const type of ['pointerdown', 'keydown']) {
  window.addEventListener(type, () => audio.start(), { capture: true });
}
$('sound').addEventListener('click', () => {
  audio.setMuted(!audio.muted);
  $('sound').setAttribute('aria-pressed', String(!audio.muted));
  $('sound').textContent = audio.muted ? 'Sound: off' : 'Sound: on';
});
$('volume').addEventListener('input', (event) => audio.setVolume(Number(event.target.value)));

const micButton = $('mic');
micButton.addEventListener('click', async () => {
  if (microphone.active === 'device') {
    microphone.stop();
    showMic();
    return;
  }
  try {
    await microphone.startDevice();
  } catch (error) {
    $('mic-status').textContent = `No microphone: ${error.message}`;
  }
  showMic();
});
$('mic-file').addEventListener('change', async (event) => {
  const [file] = event.target.files;
  if (!file) return;
  try {
    await microphone.startFile(file, showMic);
    $('mic-status').textContent = `The board hears ${file.name}.`;
  } catch (error) {
    $('mic-status').textContent = `${file.name}: ${error.message}`;
  }
  event.target.value = '';
  showMic();
});

function showMic() {
  const on = microphone.active === 'device';
  micButton.setAttribute('aria-pressed', String(on));
  micButton.textContent = on ? 'Microphone: on' : 'Microphone: off';
}

connection.connect();
