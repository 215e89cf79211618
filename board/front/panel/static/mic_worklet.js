// Audio worklet: the microphone resampled to the board's frame rate. The input (any number of
// channels, mixed to mono) goes through two one-pole low-pass stages near the target's Nyquist
// frequency against aliasing, then is sampled by linear interpolation at the target rate.
// 20 ms chunks of 16-bit samples are posted to the page.

class BoardMicrophone extends AudioWorkletProcessor {
  constructor(options) {
    super();
    this.position = 0; // of the next output sample, in input samples from the block start
    this.previous = 0; // the last filtered sample of the previous block
    this.low1 = 0;
    this.low2 = 0;
    this.setRate(options.processorOptions.rate);
    this.port.onmessage = (event) => {
      if (event.data.rate) this.setRate(event.data.rate);
    };
  }

  setRate(rate) {
    if (rate === this.rate) return;
    this.rate = rate;
    this.step = sampleRate / rate;
    const cutoff = Math.min(0.45 * rate, 0.45 * sampleRate);
    this.alpha = 1 - Math.exp((-2 * Math.PI * cutoff) / sampleRate);
    this.chunk = new Int16Array(Math.max(1, Math.round(rate * 0.02)));
    this.filled = 0;
  }

  process(inputs) {
    const input = inputs[0];
    if (!input || input.length === 0) return true;
    const n = input[0].length;
    const filtered = new Float32Array(n);
    for (let i = 0; i < n; i++) {
      let x = 0;
      for (const channel of input) x += channel[i];
      x /= input.length;
      this.low1 += this.alpha * (x - this.low1);
      this.low2 += this.alpha * (this.low1 - this.low2);
      filtered[i] = this.low2;
    }
    const at = (i) => (i < 0 ? this.previous : filtered[i]);
    while (this.position < n - 1) {
      const i = Math.floor(this.position);
      const fraction = this.position - i;
      const value = at(i) + fraction * (at(i + 1) - at(i));
      this.emit(value);
      this.position += this.step;
    }
    this.position -= n;
    this.previous = filtered[n - 1];
    return true;
  }

  emit(value) {
    const clamped = Math.max(-1, Math.min(1, value));
    this.chunk[this.filled++] = Math.round(clamped * 32767);
    if (this.filled === this.chunk.length) {
      this.port.postMessage(this.chunk.slice());
      this.filled = 0;
    }
  }
}

registerProcessor('board-microphone', BoardMicrophone);
