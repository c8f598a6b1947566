// The page's one script: each play button plays its entry's samples, 8-bit
// unsigned mono as the library holds them, through the Web Audio API at the
// entry's rate; the rate box, where the page has one, sets the rate of every
// entry, while one plays too. It reads nothing but the page.
"use strict";
(() => {
  const rateBox = document.getElementById("rate");
  const lowest = 1000;
  const highest = 1000000;
  let context = null;
  let playing = null; // {source, button, bufferRate}

  // The rate an entry plays at: the box's where there is one, else its own.
  const rateOf = (row) => {
    if (rateBox) {
      const asked = Number(rateBox.value);
      if (Number.isInteger(asked) && asked >= lowest && asked <= highest) return asked;
      return Number(rateBox.dataset.rate);
    }
    return Number(row.dataset.rate);
  };

  // The samples of a button's entry, as bytes.
  const samplesOf = (button) => {
    const text = atob(button.dataset.samples);
    const bytes = new Uint8Array(text.length);
    for (let i = 0; i < text.length; ++i) bytes[i] = text.charCodeAt(i);
    return bytes;
  };

  const stop = () => {
    if (!playing) return;
    const { source, button } = playing;
    playing = null;
    source.onended = null;
    source.stop();
    button.textContent = "Play";
  };

  // A buffer holds the samples at a rate every browser takes (8000 to 96000
  // Hz); the playback rate makes up the rest.
  const play = (button) => {
    const wasPlaying = playing && playing.button === button;
    stop();
    if (wasPlaying) return;
    const bytes = samplesOf(button);
    if (bytes.length === 0) return;
    if (!context) context = new AudioContext();
    const rate = rateOf(button.closest("tr"));
    const bufferRate = Math.min(Math.max(rate, 8000), 96000);
    const buffer = context.createBuffer(1, bytes.length, bufferRate);
    const channel = buffer.getChannelData(0);
    for (let i = 0; i < bytes.length; ++i) channel[i] = (bytes[i] - 128) / 128;
    const source = context.createBufferSource();
    source.buffer = buffer;
    source.playbackRate.value = rate / bufferRate;
    source.connect(context.destination);
    source.onended = () => {
      if (playing && playing.source === source) {
        playing = null;
        button.textContent = "Play";
      }
    };
    playing = { source, button, bufferRate };
    button.textContent = "Stop";
    source.start();
  };

  document.querySelector("tbody").addEventListener("click", (event) => {
    const button = event.target.closest("button.play");
    if (button) play(button);
  });

  if (rateBox) {
    rateBox.addEventListener("input", () => {
      const rate = rateOf(null);
      for (const row of document.querySelectorAll("tbody tr[data-length]")) {
        row.querySelector(".duration").textContent =
          (Number(row.dataset.length) / rate).toFixed(3) + " s";
      }
      if (playing) playing.source.playbackRate.value = rate / playing.bufferRate;
    });
  }
})();
