// What the board's microphone hears, from the browser: the computer's microphone
// (getUserMedia) or a sound file chosen on the page, played in real time. Either goes through
// the resampling worklet, whose chunks are sent to the board.

export class Microphone {
  #audio;
  #connection;
  #node = null;
  #source = null;
  #stream = null;
  #moduleLoaded = null;
  rate = 15625;
  samplesSent = 0;
  level = 0; // the peak of the last chunk sent, 0 to 1
  active = null; // 'device', 'file' or null

  constructor(audio, connection) {
    this.#audio = audio;
    this.#connection = connection;
  }

  setRate(rate) {
    if (!rate || rate === this.rate) return;
    this.rate = rate;
    this.#node?.port.postMessage({ rate });
  }

  async startDevice() {
    this.stop();
    this.#stream = await navigator.mediaDevices.getUserMedia({
      audio: { echoCancellation: false, noiseSuppression: false, autoGainControl: false },
    });
    const context = this.#audio.start();
    await this.#attach(context.createMediaStreamSource(this.#stream));
    this.active = 'device';
  }

  async startFile(file, onEnded) {
    this.stop();
    const context = this.#audio.start();
    const decoded = await context.decodeAudioData(await file.arrayBuffer());
    const source = context.createBufferSource();
    source.buffer = decoded;
    await this.#attach(source);
    source.onended = () => {
      if (this.#source === source) this.stop();
      onEnded?.();
    };
    source.start();
    this.active = 'file';
  }

  stop() {
    this.#source?.disconnect();
    this.#node?.disconnect();
    this.#stream?.getTracks().forEach((track) => track.stop());
    this.#source = this.#node = this.#stream = null;
    this.active = null;
    this.level = 0;
  }

  async #attach(source) {
    const context = this.#audio.context;
    this.#moduleLoaded ??= context.audioWorklet.addModule('mic_worklet.js');
    await this.#moduleLoaded;
    const node = new AudioWorkletNode(context, 'board-microphone', {
      numberOfOutputs: 1,
      processorOptions: { rate: this.rate },
    });
    node.port.onmessage = (event) => {
      this.#connection.sendSamples(event.data);
      this.samplesSent += event.data.length;
      this.level = peakLevel(event.data);
    };
    // The worklet outputs silence; connecting it keeps the graph pulling it.
    const mute = context.createGain();
    mute.gain.value = 0;
    source.connect(node).connect(mute).connect(context.destination);
    this.#source = source;
    this.#node = node;
  }
}

function peakLevel(samples) {
  let peak = 0;
  for (const sample of samples) peak = Math.max(peak, Math.abs(sample));
  return peak / 32768;
}
