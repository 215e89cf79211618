// The front panel: wires the connection to the LCD, the keypad and buttons, the indicators,
// the console, the sound and the microphone. window.panel exposes the parts and their
// counters to scripts (the browser test reads them).

import { AudioOut } from './audio_out.js';
import { Connection } from './connection.js';
import { ConsoleView } from './console_view.js';
import { Indicators } from './indicators.js';
import { Keypad } from './keypad.js';
import { Lcd } from './lcd.js';
import { Microphone } from './microphone.js';

const $ = (id) => document.getElementById(id);

const wsUrl = new URL('ws', location.href);
wsUrl.protocol = location.protocol === 'https:' ? 'wss:' : 'ws:';
const connection = new Connection(wsUrl.href);
const lcd = new Lcd($('lcd'));
const audio = new AudioOut();
const microphone = new Microphone(audio, connection);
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
const keypad = new Keypad($('keypad'), document.querySelectorAll('.push'), (message) =>
  connection.send(message),
);

const panel = {
  connection,
  lcd,
  audio,
  microphone,
  keypad,
  hello: null,
  state: null,
  picturesReceived: 0,
  statesReceived: 0,
  get connected() {
    return connection.open;
  },
  get console() {
    return consoleView.text;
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

// --- From the board.

connection.addEventListener('open', () => {
  const status = $('connection');
  status.dataset.state = 'open';
  status.textContent = 'connected';
});
connection.addEventListener('close', (event) => {
  const status = $('connection');
  status.dataset.state = 'closed';
  const { code, reason } = event.detail;
  status.textContent = `disconnected (${code}${reason ? ': ' + reason : ''}), retrying…`;
  keypad.releaseAll();
});
connection.addEventListener('hello', (event) => {
  panel.hello = event.detail;
  $('image-name').textContent = event.detail.image;
  const browserMic = event.detail.mic === 'browser';
  $('mic').disabled = !browserMic;
  $('mic-file').disabled = !browserMic;
  $('mic-status').textContent = browserMic
    ? 'The board hears this page: the computer’s microphone or a file.'
    : `The board’s microphone is set on the server (${event.detail.mic}).`;
});
connection.addEventListener('booted', () => consoleView.clear());
connection.addEventListener('console', (event) => consoleView.append(event.detail.text));
connection.addEventListener('picture', (event) => {
  panel.picturesReceived++;
  lcd.draw(event.detail);
});
connection.addEventListener('audio', (event) => audio.play(event.detail));
connection.addEventListener('state', (event) => showState(event.detail));

function showState(state) {
  panel.state = state;
  panel.statesReceived++;
  $('virtual-time').textContent = `${state.time.toFixed(3)} s`;
  const running = !state.paused && !state.halted;
  $('rtf').textContent = running ? `${state.rtf.toFixed(2)}×` : '–';
  $('mips').textContent = running ? state.mips.toFixed(1) : '–';
  const speed = $('speed');
  speed.dataset.mode = state.mode;
  speed.textContent = state.mode === 'fast' ? 'As fast as possible' : 'Real time';
  $('pause').textContent = state.paused ? 'Resume' : 'Pause';
  $('pause').disabled = state.halted;
  $('lcd-off').hidden = state.display;
  const halt = $('halt');
  halt.hidden = !state.halted;
  halt.textContent = state.halted ? state.halt_message : '';
  indicators.show(state);
  microphone.setRate(state.frame_rate);
}

// --- To the board.

$('speed').addEventListener('click', () => {
  const fast = $('speed').dataset.mode !== 'fast';
  connection.send({ type: 'speed', mode: fast ? 'fast' : 'realtime' });
});
$('pause').addEventListener('click', () => {
  connection.send({ type: panel.state?.paused ? 'resume' : 'pause' });
});
$('reset').addEventListener('click', () => connection.send({ type: 'reset' }));
$('screenshot').addEventListener('click', () => {
  const seconds = panel.state ? panel.state.time.toFixed(3).replace('.', '_') : '0';
  lcd.savePng(`s3cev40-lcd-${seconds}s.png`);
});

// --- Sound: the audio context may start at once or only with the first gesture on the page,
// as the browser allows.

audio.start();
for (const type of ['pointerdown', 'keydown']) {
  window.addEventListener(type, () => audio.start(), { capture: true });
}
$('sound').setAttribute('aria-pressed', 'true');
$('sound').textContent = 'Sound: on';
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
  micButton.textContent = on ? 'Microphone off' : 'Microphone on';
}

connection.connect();
