// The board's loudspeaker through the Web Audio API: each batch of frames becomes an
// AudioBuffer at the codec's frame rate, scheduled right after the previous one. The play-out
// keeps a little lead over the audio clock and drops batches that would lie too far ahead
// (a board running faster than real time).

const START_LEAD_S = 0.06;
const MAX_LEAD_S = 0.5;

export class AudioOut {
  context = null;
  #gain = null;
  #next = 0;
  muted = false;
  volume = 0.8;
  stats = { framesReceived: 0, nonSilentFrames: 0, framesScheduled: 0, framesDropped: 0 };

  // The audio context can only start after a gesture of the user; every gesture calls this.
  start() {
    if (!this.context) {
      this.context = new AudioContext({ latencyHint: 'interactive' });
      this.#gain = this.context.createGain();
      this.#gain.connect(this.context.destination);
      this.#applyVolume();
    }
    if (this.context.state === 'suspended') this.context.resume();
    return this.context;
  }

  setMuted(muted) {
    this.muted = muted;
    this.#applyVolume();
  }

  setVolume(volume) {
    this.volume = volume;
    this.#applyVolume();
  }

  play({ frames, rate, samples }) {
    this.stats.framesReceived += frames;
    for (let i = 0; i < frames; i++) {
      if (samples[2 * i] !== 0 || samples[2 * i + 1] !== 0) this.stats.nonSilentFrames++;
    }
    const context = this.context;
    // AudioBuffers take rates from 3 kHz up; the board runs slower only before its PLL is set.
    if (!context || context.state !== 'running' || rate < 3000 || frames === 0) {
      this.stats.framesDropped += frames;
      return;
    }
    const now = context.currentTime;
    if (this.#next < now) this.#next = now + START_LEAD_S;
    if (this.#next > now + MAX_LEAD_S) {
      this.stats.framesDropped += frames;
      return;
    }
    const buffer = context.createBuffer(2, frames, rate);
    const left = buffer.getChannelData(0);
    const right = buffer.getChannelData(1);
    for (let i = 0; i < frames; i++) {
      left[i] = samples[2 * i] / 32768;
      right[i] = samples[2 * i + 1] / 32768;
    }
    const source = context.createBufferSource();
    source.buffer = buffer;
    source.connect(this.#gain);
    source.start(this.#next);
    this.#next += buffer.duration;
    this.stats.framesScheduled += frames;
  }

  #applyVolume() {
    if (this.#gain) this.#gain.gain.value = this.muted ? 0 : this.volume;
  }
}
