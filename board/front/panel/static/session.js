// A session to keep; each button names its state ("Download sound: on"). "Download sound" keeps what the speaker plays between its start and its
// stop and saves it as a WAV file; "Record as scenario" boots the board afresh, records what
// the operator gives it, and at the stop saves the scenario (and the microphone's WAV beside
// it) for `s3cev40 run IMAGE --scenario session.yaml`.

export class Session {
  #send;
  #status;
  soundCapturing = false;
  recording = false;
  saved = []; // the names of the files offered for saving

  constructor({ soundButton, recordButton, status }, send) {
    this.#send = send;
    this.#status = status;
    soundButton.addEventListener('click', () => {
      this.soundCapturing = !this.soundCapturing;
      send({ type: 'sound_capture', action: this.soundCapturing ? 'start' : 'stop' });
      soundButton.setAttribute('aria-pressed', String(this.soundCapturing));
      soundButton.textContent = this.soundCapturing ? 'Download sound: on' : 'Download sound: off';
      soundButton.title = this.soundCapturing
        ? 'Keeping what the speaker plays; click to stop and save it'
        : 'Keep what the speaker plays from now on; the stop saves it as a 16-bit WAV at the frame rate';
      if (this.soundCapturing) this.#say('Keeping what the speaker plays…');
    });
    recordButton.addEventListener('click', () => {
      this.recording = !this.recording;
      send({ type: 'record_scenario', action: this.recording ? 'start' : 'stop' });
      recordButton.setAttribute('aria-pressed', String(this.recording));
      recordButton.textContent = this.recording ? 'Record as scenario: on' : 'Record as scenario: off';
      recordButton.title = this.recording
        ? 'Recording; click to stop and save the scenario'
        : 'Boot afresh and record every key, button, console line and the microphone; the stop saves a scenario that s3cev40 run --scenario replays';
      if (this.recording) this.#say('Recording from a fresh boot: every key, button, console line and the microphone.');
    });
  }

  // The server's files are ready.
  ready({ what, files, note }) {
    for (const { name, url } of files) {
      const link = document.createElement('a');
      link.href = url;
      link.download = name;
      link.click();
      this.saved.push(name);
    }
    const names = files.map((f) => f.name).join(' and ');
    this.#say(what === 'scenario'
      ? `Saved ${names}; replay with s3cev40 run IMAGE --scenario session.yaml${note ? ' (' + note + ')' : ''}.`
      : `Saved ${names}${note ? ': ' + note : ''}.`);
  }

  #say(text) {
    this.#status.textContent = text;
  }
}
