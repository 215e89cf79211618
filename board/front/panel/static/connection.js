// The WebSocket to the server. JSON messages arrive as events named by their "type"; binary
// messages as "picture" and "audio" events. Inputs and microphone samples go the other way.
// A lost connection is opened again after a second.

export const PICTURE = 1;
export const AUDIO = 2;
export const MICROPHONE = 3;

export class Connection extends EventTarget {
  #url;
  #socket = null;
  #nextId = 1;
  #pending = new Map();

  constructor(url) {
    super();
    this.#url = url;
  }

  get open() {
    return this.#socket?.readyState === WebSocket.OPEN;
  }

  connect() {
    const socket = new WebSocket(this.#url);
    socket.binaryType = 'arraybuffer';
    this.#socket = socket;
    socket.onopen = () => this.#emit('open', {});
    socket.onclose = (event) => {
      this.#emit('close', { code: event.code, reason: event.reason });
      for (const { reject } of this.#pending.values()) reject(new Error('connection closed'));
      this.#pending.clear();
      setTimeout(() => this.connect(), 1000);
    };
    socket.onmessage = (event) => this.#receive(event.data);
  }

  // False when there is no connection to send it on.
  send(message) {
    if (!this.open) return false;
    this.#socket.send(JSON.stringify(message));
    return true;
  }

  // Mono 16-bit samples at the board's frame rate, for its microphone.
  sendSamples(samples) {
    if (!this.open) return;
    const message = new ArrayBuffer(8 + 2 * samples.length);
    const view = new DataView(message);
    view.setUint8(0, MICROPHONE);
    view.setUint32(4, samples.length, true);
    new Int16Array(message, 8).set(samples);
    this.#socket.send(message);
  }

  // A read-back request; resolves with the server's "text" or "found" reply.
  request(message) {
    const id = this.#nextId++;
    return new Promise((resolve, reject) => {
      this.#pending.set(id, { resolve, reject });
      this.send({ ...message, id });
    });
  }

  #receive(data) {
    if (typeof data === 'string') {
      const message = JSON.parse(data);
      const waiting = message.id !== undefined && this.#pending.get(message.id);
      if (waiting) {
        this.#pending.delete(message.id);
        if (message.type === 'error') waiting.reject(new Error(message.message));
        else waiting.resolve(message);
        return;
      }
      this.#emit(message.type, message);
      return;
    }
    const kind = new DataView(data).getUint8(0);
    if (kind === PICTURE) this.#emit('picture', decodePicture(data));
    else if (kind === AUDIO) this.#emit('audio', decodeAudio(data));
  }

  #emit(type, detail) {
    this.dispatchEvent(new CustomEvent(type, { detail }));
  }
}

// Grey levels 0 (white) to 15 (black), two to a byte, the left pixel in the high nibble.
export function decodePicture(data) {
  const view = new DataView(data);
  const width = view.getUint16(2, true);
  const height = view.getUint16(4, true);
  const packed = new Uint8Array(data, 8);
  const levels = new Uint8Array(width * height);
  for (let i = 0; i < levels.length; i++) {
    const byte = packed[i >> 1];
    levels[i] = i & 1 ? byte & 0x0f : byte >> 4;
  }
  return { width, height, levels };
}

// Stereo 16-bit frames, left then right, at the codec's frame rate.
export function decodeAudio(data) {
  const view = new DataView(data);
  const frames = view.getUint32(4, true);
  const rate = view.getFloat64(8, true);
  return { frames, rate, samples: new Int16Array(data, 16, 2 * frames) };
}
