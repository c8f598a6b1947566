// bnkunpack --page's pages opened in headless Chromium, as a user opens them:
// the bundled example's, a hostile library's and that of a library of 2729
// entries. For every entry the samples that its play button hands to the Web
// Audio API are those bnkunpack -p writes, at the entry's rate; its waveform
// has the lowest and highest byte of each column; its name shows as -l shows
// it. Nothing a library's names hold runs (they are written to set a flag),
// the page asks for nothing over the network, and the browser reports no
// error and no refused script. The bundled example's page is photographed.
//
//   node page_test.mjs TOOLS_DIR EXAMPLES_DIR WORK_DIR SCREENSHOT [OTHER_BNKUNPACK]
//
// TOOLS_DIR is a build tree with bnkunpack, bnkbuild, pcmstrip and
// make_examples, EXAMPLES_DIR the source tree's examples/; WORK_DIR is made
// afresh. OTHER_BNKUNPACK, a bnkunpack built from other sources (with CR LF
// line ends), has its page of the bundled example checked as well. CHROMIUM
// names the browser where it is not chromium on PATH (scripts/test-page runs
// it so).
import { execFileSync, spawnSync } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { basename, delimiter, dirname, join, resolve } from "node:path";
import { pathToFileURL } from "node:url";
import { chromium } from "playwright-core";

const [toolsArg, examplesArg, workArg, screenshotArg, otherArg] = process.argv.slice(2);
if (!toolsArg || !examplesArg || !workArg || !screenshotArg) {
  console.error("usage: node page_test.mjs TOOLS_DIR EXAMPLES_DIR WORK_DIR SCREENSHOT");
  process.exit(2);
}
const tools = resolve(toolsArg);
const work = resolve(workArg);
const bnkunpack = join(tools, "library_unpacker/bnkunpack");
const bnkbuild = join(tools, "library_builder/bnkbuild");
const pcmstrip = join(tools, "voc_converter/pcmstrip");
const makeExamples = join(tools, "examples/make_examples");
const examples = resolve(examplesArg);
const columns = 300;

let failures = 0;
const fail = (what) => {
  failures += 1;
  console.error(`FAIL: ${what}`);
};
const check = (ok, what) => {
  if (!ok) fail(what);
};

// ---- The libraries -----------------------------------------------------------------

const le32 = (n) => Buffer.from([n & 255, (n >>> 8) & 255, (n >>> 16) & 255, (n >>> 24) & 255]);

// A library of these entries: {name (bytes, the 16-byte field as given,
// padded with zeros), samples} back to back, or {name, offset, length} where
// an entry is placed by hand.
function libraryBytes(entries) {
  let at = 8 + 24 * entries.length;
  const directory = [];
  const data = [];
  for (const entry of entries) {
    const field = Buffer.alloc(16);
    Buffer.from(entry.name, "latin1").copy(field, 0, 0, 16);
    const length = entry.samples ? entry.samples.length : entry.length;
    const offset = entry.samples ? at : entry.offset;
    directory.push(field, le32(offset), le32(length));
    if (entry.samples) {
      data.push(entry.samples);
      at += length;
    }
  }
  return Buffer.concat([Buffer.from("SBK\x1a", "latin1"), le32(entries.length), ...directory, ...data]);
}

function randomSamples(length, seed) {
  const bytes = Buffer.alloc(length);
  let x = seed;
  for (let i = 0; i < length; ++i) {
    x = (x * 1103515245 + 12345) >>> 0;
    bytes[i] = x >>> 24;
  }
  return bytes;
}

function run(tool, args, cwd = undefined) {
  return spawnSync(tool, args, { cwd, maxBuffer: 1 << 30 });
}

// The bundled example, made as run-example makes it.
function bundledExample(dir) {
  mkdirSync(dir, { recursive: true });
  execFileSync(makeExamples, [dir]);
  writeFileSync(join(dir, "GAMESND.RSP"), readFileSync(join(examples, "GAMESND.RSP")));
  for (const voc of ["beep.voc", "shot.voc", "boom.voc"]) execFileSync(pcmstrip, [voc], { cwd: dir });
  execFileSync(bnkbuild, ["GAMESND.RSP", "/Q"], { cwd: dir });
  return join(dir, "GAMESND.SBK");
}

// Names that would set the flag P if the page took them for markup (a name
// holds 16 bytes): a script split over two entries (the rows between them
// its comment), elements with handlers, quotes that would end an attribute,
// a comment that would hide the rows after it, ends of the picture and the
// table, an ampersand, bytes outside ASCII, names of 16 bytes without a
// terminator. One sample lies past the end of the file, one is empty.
function hostileLibrary(dir) {
  mkdirSync(dir, { recursive: true });
  const names = [
    "<script>P=1/*",
    "A&B.RAW",
    "*/</script>",
    "<svg/onload=P=2>",
    "<svg onload=P=3>",
    "\"onfocus=P=4 x=\"",
    "'autofocus '",
    "</svg><!--",
    "</tbody></table>",
    "caf\xc3\xa9\x01\x7f.RAW",
    "&lt;b&gt;",
  ];
  const entries = names.map((name, i) => ({ name, samples: randomSamples(200 + 97 * i, i + 1) }));
  entries.push({ name: "EMPTY.RAW", samples: Buffer.alloc(0) });
  const bytes = libraryBytes([...entries, { name: "PAST.RAW", offset: 8, length: 1 << 30 }]);
  const path = join(dir, "HOSTILE.SBK");
  writeFileSync(path, bytes);
  return path;
}

// 2729 samples of 1 KiB, packed by bnkbuild.
function fullLibrary(dir) {
  mkdirSync(dir, { recursive: true });
  const lines = ["<SNDBNK> 2729 entries", "full"];
  for (let i = 0; i < 2729; ++i) {
    writeFileSync(join(dir, `s${i}.raw`), randomSamples(1024, 7 * i + 3));
    lines.push(`s${i}.raw`);
  }
  writeFileSync(join(dir, "full.lst"), lines.join("\r\n") + "\r\n");
  execFileSync(bnkbuild, ["full.lst", "/Q"], { cwd: dir });
  return join(dir, "FULL.SBK");
}

// ---- What the page must show -------------------------------------------------------

// The directory as -l sees it: per entry its name as -l shows it, offset,
// length and whether its sample lies within the file.
function directoryOf(bytes) {
  const count = bytes.readUInt32LE(4);
  const entries = [];
  for (let i = 0; i < count; ++i) {
    const at = 8 + 24 * i;
    const field = bytes.subarray(at, at + 16);
    const end = field.indexOf(0);
    let name = "";
    for (const byte of end < 0 ? field : field.subarray(0, end)) {
      name +=
        byte < 0x20 || byte >= 0x7f
          ? "\\x" + byte.toString(16).toUpperCase().padStart(2, "0")
          : String.fromCharCode(byte);
    }
    const offset = bytes.readUInt32LE(at + 16);
    const length = bytes.readUInt32LE(at + 20);
    entries.push({ name, offset, length, inBounds: offset + length <= bytes.length });
  }
  return entries;
}

// The points of a sample's picture: per column, its highest byte left to
// right, then its lowest right to left, at 256 - byte.
function expectedPoints(samples) {
  const n = Math.min(samples.length, columns);
  const high = [];
  const low = [];
  for (let c = 0; c < n; ++c) {
    const from = Math.floor((c * samples.length) / n);
    const to = Math.floor(((c + 1) * samples.length) / n);
    let lo = 255;
    let hi = 0;
    for (let i = from; i < to; ++i) {
      lo = Math.min(lo, samples[i]);
      hi = Math.max(hi, samples[i]);
    }
    high.push(`${c},${256 - hi}`);
    low.push(`${c},${256 - lo}`);
  }
  return [...high, ...low.reverse()].join(" ");
}

// ---- The browser ---------------------------------------------------------------

function findChromium() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const dir of (process.env.PATH || "").split(delimiter)) {
    for (const name of ["chromium", "chromium-browser"]) {
      if (dir && existsSync(join(dir, name))) return join(dir, name);
    }
  }
  throw new Error("no chromium on PATH (set CHROMIUM to the browser)");
}

// Each buffer a source starts, as the bytes it was made from, and its rate.
function recordPlays() {
  window.playedSamples = [];
  const start = AudioBufferSourceNode.prototype.start;
  AudioBufferSourceNode.prototype.start = function (...args) {
    const channel = this.buffer.getChannelData(0);
    let text = "";
    for (const x of channel) text += String.fromCharCode(Math.round(x * 128 + 128));
    window.playedSamples.push({
      samples: btoa(text),
      rate: this.buffer.sampleRate * this.playbackRate.value,
    });
    return start.apply(this, args);
  };
}

async function openPage(browser, library, rateArgs, expectStatus, tool = bnkunpack) {
  const html = library.replace(/\.SBK$/, tool === bnkunpack ? ".html" : ".other.html");
  // Run beside the library, as a user runs it: the page names it as given.
  const made = run(tool, ["--page", ...rateArgs, basename(library)], dirname(library));
  check(made.status === expectStatus, `${library}: --page exit status ${made.status}, not ${expectStatus}`);
  writeFileSync(html, made.stdout);
  const page = await browser.newPage({ viewport: { width: 900, height: 300 } });
  // A step that waits longer than this fails the run rather than hanging it.
  page.setDefaultTimeout(60000);
  const problems = [];
  page.on("console", (message) => {
    if (message.type() === "error" || message.type() === "warning") problems.push(message.text());
  });
  page.on("pageerror", (error) => problems.push(String(error)));
  const url = pathToFileURL(html).href;
  page.on("request", (request) => {
    if (request.url() !== url) problems.push(`asked for ${request.url()}`);
  });
  await page.addInitScript(recordPlays);
  await page.goto(url);
  return { page, problems };
}

// Every row against the library and -p: name, offset, length, picture, and
// the samples each play button plays at `rate` (a rate, or one an entry).
// The first button is clicked
// as a user clicks it, the others by the page's own click, one after another
// (a round trip to the browser for each would take minutes for 2729).
async function checkRows(name, page, library, rate) {
  const bytes = readFileSync(library);
  const entries = directoryOf(bytes);
  const piped = run(bnkunpack, ["-p", library]).stdout;
  await page.evaluate(() => (window.playedSamples.length = 0));
  if (await page.$("tbody tr:first-child button.play")) await page.click("tbody tr:first-child button.play");
  const rows = await page.$$eval("tbody tr", (trs) =>
    trs.map((tr, i) => {
      const button = tr.querySelector("button.play");
      let played = [];
      if (button) {
        // The first row's button was clicked by the user.
        if (i > 0) {
          window.playedSamples.length = 0;
          button.click();
        }
        played = [...window.playedSamples];
        window.playedSamples.length = 0;
      }
      return {
        name: tr.querySelector(".name")?.textContent ?? null,
        offset: tr.querySelector(".offset")?.textContent ?? null,
        length: tr.querySelector(".length")?.textContent ?? null,
        points: tr.querySelector("polygon")?.getAttribute("points") ?? null,
        button: !!button,
        played,
      };
    }),
  );
  check(rows.length === entries.length, `${name}: ${rows.length} rows for ${entries.length} entries`);
  let at = 0;
  for (let i = 0; i < Math.min(rows.length, entries.length); ++i) {
    const row = rows[i];
    const entry = entries[i];
    const what = `${name}: entry ${i + 1}`;
    check(row.name === entry.name, `${what}: name ${JSON.stringify(row.name)}, -l shows ${JSON.stringify(entry.name)}`);
    check(row.offset === entry.offset.toString(16).toUpperCase().padStart(8, "0"), `${what}: offset ${row.offset}`);
    check(row.length === String(entry.length), `${what}: length ${row.length}`);
    if (!entry.inBounds) {
      check(row.points === null && !row.button, `${what}: a sample outside the file has a picture or a button`);
      continue;
    }
    const samples = piped.subarray(at, at + entry.length);
    at += entry.length;
    check(row.points === expectedPoints(samples), `${what}: the waveform's points are not its columns' bytes`);
    check(row.button, `${what}: no play button`);
    if (entry.length === 0) {
      check(row.played.length === 0, `${what}: an empty sample played`);
      continue;
    }
    if (row.played.length !== 1) {
      fail(`${what}: ${row.played.length} plays for one click`);
      continue;
    }
    const played = row.played[0];
    check(Buffer.from(played.samples, "base64").equals(samples), `${what}: the samples played are not those of -p`);
    const expected = Array.isArray(rate) ? rate[i] : rate;
    check(Math.abs(played.rate - expected) < expected * 1e-6, `${what}: played at ${played.rate} Hz, not ${expected}`);
  }
  check(at === piped.length, `${name}: -p wrote ${piped.length} bytes, the rows ${at}`);
}

async function checkClean(name, page, problems) {
  const planted = await page.evaluate(() => window.P);
  check(planted === undefined, `${name}: a name's script ran (P = ${planted})`);
  check(problems.length === 0, `${name}: the browser said: ${problems.join(" | ")}`);
}

rmSync(work, { recursive: true, force: true });
mkdirSync(work, { recursive: true });
const browser = await chromium.launch({
  executablePath: findChromium(),
  headless: true,
  args: [
    "--disable-gpu",
    "--disable-quic",
    "--no-first-run",
    "--disable-background-networking",
    "--disable-component-update",
    "--disable-sync",
    "--autoplay-policy=no-user-gesture-required",
  ],
});
try {
  // The bundled example, at the default rate and then at another one set in
  // the page while it plays; photographed.
  {
    const library = bundledExample(join(work, "example"));
    const { page, problems } = await openPage(browser, library, [], 0);
    await checkRows("example", page, library, 11025);
    await page.click("#entry1 button.play");
    await page.fill("#rate", "8000");
    const retuned = await page.evaluate(() => ({
      durations: [...document.querySelectorAll(".duration")].map((td) => td.textContent),
    }));
    check(retuned.durations[0] === (2500 / 8000).toFixed(3) + " s", `example: duration at 8000 Hz shows ${retuned.durations[0]}`);
    await page.click("#entry1 button.play"); // stops
    await checkRows("example at 8000 Hz", page, library, 8000);
    await page.fill("#rate", "11025");
    await page.evaluate(() => {
      for (const button of document.querySelectorAll("button.play")) {
        if (button.textContent === "Stop") button.click();
      }
    });
    await page.screenshot({ path: resolve(screenshotArg), fullPage: true });
    await checkClean("example", page, problems);
    await page.close();
  }
  // The bundled example, each entry at the rate of its VOC file.
  {
    const library = join(work, "example/GAMESND.SBK");
    const { page, problems } = await openPage(browser, library, ["--rates", "."], 0);
    await checkRows("example with --rates", page, library, [10000, 8000, 5524]);
    await checkClean("example with --rates", page, problems);
    await page.close();
  }
  // The other build's page of the bundled example.
  if (otherArg) {
    const library = join(work, "example/GAMESND.SBK");
    const { page, problems } = await openPage(browser, library, [], 0, resolve(otherArg));
    await checkRows("example by the other build", page, library, 11025);
    await checkClean("example by the other build", page, problems);
    await page.close();
  }
  // The hostile library, at a rate the command line gives.
  {
    const library = hostileLibrary(join(work, "hostile"));
    const { page, problems } = await openPage(browser, library, ["--rate", "5524"], 1);
    await checkRows("hostile", page, library, 5524);
    await checkClean("hostile", page, problems);
    await page.close();
  }
  // 2729 entries.
  {
    const library = fullLibrary(join(work, "full"));
    const { page, problems } = await openPage(browser, library, [], 0);
    await checkRows("2729 entries", page, library, 11025);
    await checkClean("2729 entries", page, problems);
    await page.close();
  }
} finally {
  await browser.close();
}
if (failures > 0) {
  console.error(`page_test: ${failures} failure(s)`);
  process.exit(1);
}
console.log("page_test: every page as bnkunpack -l and -p show the library");
