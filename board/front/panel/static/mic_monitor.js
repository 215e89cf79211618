// What the board's microphone hears, said where the operator looks. The microphone area says
// "listening" with a live level meter while this page sends sound, and "not listening"
// otherwise. While the board records (its firmware reads the frames the codec delivers) and
// nothing comes from the page, a notice on the LCD's lower edge says so; a recording that ended
// without any sound from the page leaves a notice there until it is dismissed.

export class MicMonitor {
  #state;
  #meter;
  #notice;
  #microphone;
  #browser = true;
  #period = null; // the board's current recording: {from, framesAtStart, heard}
  #kept = null; // the notice about a silent recording, until dismissed
  silentRecordings = 0;

  constructor({ state, meter, notice }, microphone) {
    this.#state = state;
    this.#meter = meter;
    this.#notice = notice;
    this.#microphone = microphone;
    const frame = () => {
      this.#meter.style.width = `${Math.round(100 * Math.min(1, this.#microphone.level * 1.5))}%`;
      requestAnimationFrame(frame);
    };
    requestAnimationFrame(frame);
  }

  // The server decides what the microphone hears; "browser" means this page.
  setSource(kind) {
    this.#browser = kind === 'browser';
    this.#period = null;
    this.#show(null);
  }

  booted() {
    this.#period = null;
    this.#kept = null;
    this.#show(null);
  }

  update(state) {
    const sending = this.#microphone.active !== null;
    if (!this.#browser) {
      this.#setLabel(state.listening ? 'listening (to the server)' : 'not listening', 'false');
      return;
    }
    if (state.listening) {
      this.#period ??= { from: state.time, framesAtStart: state.mic_frames, heard: false };
      if (state.mic_frames > this.#period.framesAtStart) this.#period.heard = true;
    } else if (this.#period && !state.paused) {
      if (!this.#period.heard) {
        this.silentRecordings++;
        this.#kept = `The recording from ${this.#period.from.toFixed(1)} s to ${state.time.toFixed(1)} s ` +
          'was taken with nothing sent to the microphone: it holds silence.';
      }
      this.#period = null;
    }
    if (sending) this.#setLabel('listening', 'true');
    else this.#setLabel('not listening', state.listening ? 'unheard' : 'false');
    if (state.listening && !sending)
      this.#show('The board is recording, but this page sends it no sound: turn the Microphone on or speak a file.');
    else this.#show(this.#kept, this.#kept !== null);
  }

  #setLabel(text, listening) {
    this.#state.textContent = text;
    this.#state.dataset.listening = listening;
  }

  #show(text, dismissible = false) {
    const notice = this.#notice;
    if (!text) {
      notice.hidden = true;
      notice.dataset.kind = '';
      return;
    }
    const kind = dismissible ? 'silent-recording' : 'unheard';
    if (notice.dataset.kind === kind && notice.firstChild?.data === text) return;
    notice.dataset.kind = kind;
    notice.replaceChildren(document.createTextNode(text));
    if (dismissible) {
      const close = document.createElement('button');
      close.type = 'button';
      close.textContent = 'OK';
      close.addEventListener('click', () => {
        this.#kept = null;
        this.#show(null);
      });
      notice.append(close);
    }
    notice.hidden = false;
  }
}
