// Checks pages of joinbul3-render in a real browser (headless Chromium), through the browser
// itself:
//   - a bulletin's page: every row of the page's text is the .BBS line it stands for (decoded
//     from code page 437 by iconv, wrapped at column 80), every cell's computed colour and
//     background is the one the .SCR gives it (its SGR sequences read here), every cell stands on
//     an 80-column grid, and a screenshot shows each cell in exactly those two colours (glyphs
//     drawn without antialiasing, so every pixel is one or the other);
//   - a hostile page (names that are markup): no dialog opens, nothing is logged, no script or
//     image element exists, the title is the one given, and the names show as text.
// Any console message or exception on any page fails it too.
//
//   node check_pages.mjs MANIFEST.json
// The manifest: {"bulletins": [{name, page, bbs, scr}], "hostile": [{name, page, title,
// texts}], "screenshots": DIR}. Exit status 0 when every check passed, 1 when one failed (each
// on standard error), 77 when there is no Chromium to run.

import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { basename, join } from 'node:path';
import { pathToFileURL } from 'node:url';

import { Chromium, Tab, findChromium } from './chromium.mjs';
import { decodePng } from './png.mjs';

const SKIPPED = 77;

// The glyphs of code page 437's control bytes 0x00 to 0x1F and 0x7F, which iconv gives as the
// controls themselves.
const CONTROL_GLYPHS = ' ☺☻♥♦♣♠•◘○◙♂♀♪♫☼►◄↕‼¶§▬↨↑↓→←∟↔▲▼';

// The VGA text colours in ANSI order (SGR 30 + n): dim, then bright.
const DIM = [[0, 0, 0], [170, 0, 0], [0, 170, 0], [170, 85, 0],
  [0, 0, 170], [170, 0, 170], [0, 170, 170], [170, 170, 170]];
const BRIGHT = [[85, 85, 85], [255, 85, 85], [85, 255, 85], [255, 255, 85],
  [85, 85, 255], [255, 85, 255], [85, 255, 255], [255, 255, 255]];

const failures = [];
function fail(where, what) { failures.push(`${where}: ${what}`); }

function rgb([r, g, b]) { return `rgb(${r}, ${g}, ${b})`; }

// The .BBS as rows of the page: each CR LF line cut into pieces of 80 columns (a line of 80
// glyphs is one row), each piece padded with blanks to 80.
function expectedRows(bbsPath) {
  const text = execFileSync('iconv', ['-f', 'CP437', '-t', 'UTF-8', bbsPath]).toString('utf8');
  const glyphs = (line) => [...line].map((ch) => {
    const code = ch.codePointAt(0);
    if (code < 0x20) return CONTROL_GLYPHS[code];
    return code === 0x7f ? '⌂' : ch;
  });
  const lines = text.split('\r\n');
  if (lines.at(-1) === '') lines.pop();
  const rows = [];
  for (const line of lines) {
    const g = glyphs(line);
    for (let at = 0; at === 0 || at < g.length; at += 80) {
      rows.push(g.slice(at, at + 80).concat(Array(80).fill(' ')).slice(0, 80));
    }
  }
  return rows;
}

// The colours of every glyph of the .SCR, line by line: its SGR sequences (ESC [ ... m, the only
// ones a bulletin holds) read with the PC's rules, 1 bright.
function expectedColours(scrPath) {
  const bytes = readFileSync(scrPath);
  const lines = [[]];
  let pen = { fg: 7, bg: 0, bright: false };
  for (let i = 0; i < bytes.length; i++) {
    if (bytes[i] === 0x1b) {
      const end = bytes.indexOf(0x6d, i);  // 'm'
      const body = bytes.toString('latin1', i + 2, end);
      if (bytes[i + 1] !== 0x5b || !/^[0-9;]*$/.test(body)) throw new Error(`${scrPath}: not SGR at ${i}`);
      for (const p of body.split(';').map((s) => Number(s || 0))) {
        if (p === 0) pen = { fg: 7, bg: 0, bright: false };
        else if (p === 1) pen.bright = true;
        else if (p >= 30 && p <= 37) pen.fg = p - 30;
        else if (p >= 40 && p <= 47) pen.bg = p - 40;
      }
      i = end;
    } else if (bytes[i] === 0x0d && bytes[i + 1] === 0x0a) {
      lines.push([]);
      i++;
    } else {
      lines.at(-1).push({ fg: rgb((pen.bright ? BRIGHT : DIM)[pen.fg]), bg: rgb(DIM[pen.bg]) });
    }
  }
  if (lines.at(-1).length === 0) lines.pop();
  const rows = [];
  const blank = { fg: rgb(DIM[7]), bg: rgb(DIM[0]) };
  for (const line of lines) {
    for (let at = 0; at === 0 || at < line.length; at += 80) {
      rows.push(line.slice(at, at + 80).concat(Array(80).fill(blank)).slice(0, 80));
    }
  }
  return rows;
}

// Run in the page: every character cell of the <pre> with its place, colour and background.
const READ_CELLS = `(() => {
  const pre = document.querySelector('pre.joinbul3-screen');
  const background = (el) => {
    for (; el; el = el.parentElement) {
      const c = getComputedStyle(el).backgroundColor;
      if (c !== 'rgba(0, 0, 0, 0)' && c !== 'transparent') return c;
    }
    return 'none';
  };
  const rows = [[]];
  const range = document.createRange();
  const walker = document.createTreeWalker(pre, NodeFilter.SHOW_TEXT);
  for (let node; (node = walker.nextNode());) {
    const el = node.parentElement;
    const fg = getComputedStyle(el).color;
    const bg = background(el);
    for (let i = 0; i < node.data.length; i++) {
      if (node.data[i] === '\\n') { rows.push([]); continue; }
      range.setStart(node, i);
      range.setEnd(node, i + 1);
      const r = range.getBoundingClientRect();
      rows.at(-1).push({ ch: node.data[i], fg, bg, x: r.left + scrollX, y: r.top + scrollY,
        w: r.width, h: r.height });
    }
  }
  const box = pre.getBoundingClientRect();
  return { title: document.title, rows,
    box: { x: box.left + scrollX, y: box.top + scrollY, w: box.width, h: box.height } };
})()`;

const READ_DOCUMENT = `(() => ({
  title: document.title,
  text: document.querySelector('pre.joinbul3-screen').textContent,
  tags: [...document.querySelectorAll('*')].map((e) => e.tagName.toLowerCase()),
}))()`;

function parseRgb(text) {
  const m = /^rgb\((\d+), (\d+), (\d+)\)$/.exec(text);
  return m ? [Number(m[1]), Number(m[2]), Number(m[3])] : null;
}

function near(a, b) { return Math.abs(a[0] - b[0]) <= 2 && Math.abs(a[1] - b[1]) <= 2 && Math.abs(a[2] - b[2]) <= 2; }

async function checkBulletin(tab, entry, screenshots) {
  const where = entry.name;
  await tab.load(pathToFileURL(entry.page).href);
  const shown = await tab.evaluate(READ_CELLS);
  const rows = expectedRows(entry.bbs);
  const colours = expectedColours(entry.scr);
  if (rows.length !== colours.length) {
    fail(where, `the .BBS has ${rows.length} rows, the .SCR ${colours.length}`);
    return;
  }
  if (shown.rows.length !== rows.length) {
    fail(where, `the page shows ${shown.rows.length} rows, the .BBS has ${rows.length}`);
    return;
  }
  const first = shown.rows[0][0];
  const [w, h] = [first.w, first.h];
  let reported = 0;
  const once = (what) => { if (reported++ < 20) fail(where, what); };
  for (let r = 0; r < rows.length; r++) {
    const text = shown.rows[r].map((c) => c.ch).join('');
    if (text !== rows[r].join('')) once(`row ${r + 1} reads ${JSON.stringify(text)}, the .BBS ${JSON.stringify(rows[r].join(''))}`);
    if (shown.rows[r].length !== 80) once(`row ${r + 1} has ${shown.rows[r].length} cells`);
    shown.rows[r].forEach((cell, c) => {
      const want = colours[r][c];
      if (cell.fg !== want.fg || cell.bg !== want.bg) {
        once(`row ${r + 1} column ${c + 1} (${cell.ch}) is ${cell.fg} on ${cell.bg}, the .SCR says ${want.fg} on ${want.bg}`);
      }
      if (Math.abs(cell.x - (first.x + c * w)) > 0.5 || Math.abs(cell.y - (first.y + r * h)) > 0.5 ||
          Math.abs(cell.w - w) > 0.1) {
        once(`row ${r + 1} column ${c + 1} stands off the grid at ${cell.x},${cell.y} (${cell.w} wide)`);
      }
    });
  }
  if (Math.abs(shown.box.w - 80 * w) > 1) once(`the block is ${shown.box.w} px wide, not 80 columns of ${w}`);

  const { data } = await tab.send('Page.captureScreenshot',
    { format: 'png', captureBeyondViewport: true });
  const png = Buffer.from(data, 'base64');
  writeFileSync(join(screenshots, `${basename(entry.page)}.png`), png);
  const image = decodePng(png);
  for (let r = 0; r < rows.length; r++) {
    shown.rows[r].forEach((cell, c) => {
      const fg = parseRgb(colours[r][c].fg);
      const bg = parseRgb(colours[r][c].bg);
      let fgPixels = 0;
      let bgPixels = 0;
      let other = null;
      // The cell less a pixel on each side, where no neighbour's glyph can reach.
      for (let y = Math.ceil(cell.y) + 1; y < Math.floor(cell.y + cell.h) - 1; y++) {
        for (let x = Math.ceil(cell.x) + 1; x < Math.floor(cell.x + cell.w) - 1; x++) {
          const p = image.pixel(x, y);
          if (near(p, bg)) bgPixels++;
          else if (near(p, fg)) fgPixels++;
          else other ??= p;
        }
      }
      const blank = cell.ch === ' ' || cell.ch === '\u00a0';
      if (other) once(`the screenshot shows rgb(${other}) in row ${r + 1} column ${c + 1} (${cell.ch}), drawn in ${fg} on ${bg}`);
      else if (!blank && fgPixels === 0) once(`the screenshot shows no ${cell.ch} in row ${r + 1} column ${c + 1}`);
      else if (blank && fgPixels > 0) once(`the screenshot shows ink in the blank of row ${r + 1} column ${c + 1}`);
      else if (cell.ch !== '█' && bgPixels === 0) once(`the screenshot shows no background in row ${r + 1} column ${c + 1}`);
    });
  }
}

async function checkHostile(tab, entry) {
  const where = entry.name;
  await tab.load(pathToFileURL(entry.page).href);
  const shown = await tab.evaluate(READ_DOCUMENT);
  if (shown.title !== entry.title) fail(where, `the title is ${JSON.stringify(shown.title)}`);
  const allowed = new Set(['html', 'head', 'meta', 'title', 'style', 'body', 'pre', 'span']);
  const stray = shown.tags.filter((t) => !allowed.has(t));
  if (stray.length > 0) fail(where, `the page holds elements ${stray.join(', ')}`);
  // A row of 80 columns ends in the middle of a long line: the lines read on across them.
  const text = shown.text.split('\n').join('');
  for (const t of entry.texts) {
    if (!text.includes(t)) fail(where, `the text ${JSON.stringify(t)} is not shown`);
  }
}

async function main() {
  const manifest = JSON.parse(readFileSync(process.argv[2], 'utf8'));
  const executable = findChromium();
  if (!executable) {
    console.log('SKIPPED: no chromium on PATH (and JOINBUL3_CHROMIUM is not set): scripts/install-deps.sh installs it as root');
    return SKIPPED;
  }
  // Glyphs without antialiasing: every pixel of a cell is its foreground or its background.
  const fonts = mkdtempSync(join(tmpdir(), 'joinbul3-fonts-'));
  writeFileSync(join(fonts, 'fonts.conf'), `<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "fonts.dtd">
<fontconfig>
  <include ignore_missing="yes">/etc/fonts/fonts.conf</include>
  <match target="font"><edit name="antialias" mode="assign"><bool>false</bool></edit></match>
</fontconfig>
`);
  const browser = await Chromium.start(executable, { ...process.env, FONTCONFIG_FILE: join(fonts, 'fonts.conf') });
  try {
    const tab = await Tab.open(browser);
    let current = '(no page yet)';
    browser.on((e) => {
      if (e.sessionId !== tab.sessionId) return;
      if (e.method === 'Page.javascriptDialogOpening') {
        fail(current, `a dialog (${e.params.type}) opened: ${JSON.stringify(e.params.message)}`);
        tab.send('Page.handleJavaScriptDialog', { accept: true }).catch(() => {});
      } else if (e.method === 'Runtime.consoleAPICalled') {
        fail(current, `console.${e.params.type}: ${e.params.args.map((a) => a.value ?? a.description).join(' ')}`);
      } else if (e.method === 'Runtime.exceptionThrown') {
        fail(current, `exception: ${e.params.exceptionDetails.text}`);
      } else if (e.method === 'Log.entryAdded') {
        fail(current, `logged (${e.params.entry.level}): ${e.params.entry.text}`);
      }
    });
    await tab.send('Emulation.setDeviceMetricsOverride',
      { width: 1280, height: 800, deviceScaleFactor: 1, mobile: false });
    await tab.send('Emulation.setEmulatedMedia',
      { features: [{ name: 'prefers-reduced-motion', value: 'reduce' }] });
    for (const entry of manifest.bulletins) {
      current = entry.name;
      await checkBulletin(tab, entry, manifest.screenshots);
    }
    for (const entry of manifest.hostile) {
      current = entry.name;
      await checkHostile(tab, entry);
    }
    // Anything a page logged or opened on its way out is still its own.
    await tab.load('about:blank');
  } finally {
    await browser.close();
    rmSync(fonts, { recursive: true, force: true });
  }
  const pages = manifest.bulletins.length + manifest.hostile.length;
  for (const f of failures) console.error(`FAILED: ${f}`);
  console.log(`check_pages: ${pages} pages, ${failures.length} failures`);
  return failures.length === 0 ? 0 : 1;
}

// A browser that stops answering must not hang the test run.
const watchdog = setTimeout(() => {
  console.error('FAILED: the browser did not answer within 120 s');
  process.exit(1);
}, 120_000);
main().then((status) => {
  clearTimeout(watchdog);
  process.exitCode = status;
}, (error) => {
  clearTimeout(watchdog);
  console.error(`FAILED: ${error.stack || error}`);
  process.exitCode = 1;
});
