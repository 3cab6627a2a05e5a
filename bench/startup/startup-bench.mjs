// Start-up budget: kavo against a bare WebKitGTK window, both timed from the
// exec to the first frame of their page once it is ready (for kavo: started,
// with its engines listed), alternating, on the display in DISPLAY. Prints
// medians and spread, the ratio, the page's script and style sizes, and the
// resident memory of each program and its web engine processes once idle.
//   node startup-bench.mjs BUILD_DIR [--runs N] [--settle MS] [--profile N] [--kavo BIN]
// (run by bench/run-startup-bench.sh, which provides the display). --kavo
// times another build's program (e.g. one from before a change) with this
// build's probe; the page sizes are this build's.
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import zlib from "node:zlib";

const args = process.argv.slice(2);
const build = path.resolve(args[0] ?? "build");
const option = (name, fallback, as = Number) => {
  const i = args.indexOf(name);
  return i >= 0 ? as(args[i + 1]) : fallback;
};
const runs = option("--runs", 10);
const settleMs = option("--settle", 2000);
const profileRuns = option("--profile", 0);
const kavoBin = option("--kavo", path.join(build, "kavo"), (p) => path.resolve(p));

const launcher = path.join(build, "bench", "kavo-startup-launch");
const probe = path.join(build, "bench", "kavo-startup-probe.so");
const bare = path.join(build, "bench", "kavo-bare-window");
for (const f of [launcher, probe, bare, kavoBin, path.join(build, "engines")])
  if (!fs.existsSync(f)) throw new Error(`missing ${f}`);

// Engines listed: the engine choice shows a name and the panel does not ask
// for the engine pack (it does when the list came back empty).
const ENGINES_LISTED =
  "(function () { var s = document.querySelector('.engine-select');" +
  " return s && s.textContent.trim() && !document.querySelector('.engine-pack-hint') ? 'listed: ' + s.textContent.trim() : 'not listed'; })()";

// kavo keeps its settings, caches and logs beside itself when an engines
// folder is there: a program root of its own, as the end-to-end tests make.
const work = fs.mkdtempSync(path.join(os.tmpdir(), "kavo-startup-"));
process.on("exit", () => fs.rmSync(work, { recursive: true, force: true }));
const root = path.join(work, "kavo-root");
fs.mkdirSync(root);
fs.cpSync(path.join(build, "engines"), path.join(root, "engines"), { recursive: true, dereference: true });
fs.copyFileSync(kavoBin, path.join(root, "kavo"));
fs.chmodSync(path.join(root, "kavo"), 0o755);
const bareData = path.join(work, "bare-data");
fs.mkdirSync(bareData);

const programs = {
  kavo: { argv: [path.join(root, "kavo")], check: ENGINES_LISTED, want: /^listed/ },
  bare: { argv: [bare, bareData], check: "'shown'", want: /^shown$/ },
};

function launch(name, { marks = false } = {}) {
  const p = programs[name];
  const opts = ["--probe", probe, "--settle", String(settleMs), "--check", p.check, "--log", path.join(work, `${name}.log`)];
  if (marks) opts.push("--marks");
  let out;
  try {
    out = execFileSync(launcher, [...opts, "--", ...p.argv], { encoding: "utf8" });
  } catch (e) {
    out = e.stdout;
  }
  const r = JSON.parse(out);
  if (!r.ok) throw new Error(`${name}: ${r.error}\n${fs.readFileSync(path.join(work, `${name}.log`), "utf8").slice(-2000)}`);
  if (!p.want.test(r.page.check)) throw new Error(`${name}: the first ready frame shows ${r.page.check}`);
  return r;
}

const quantile = (xs, q) => {
  const s = [...xs].sort((a, b) => a - b);
  const at = (s.length - 1) * q;
  const lo = Math.floor(at);
  return s[lo] + (s[Math.min(lo + 1, s.length - 1)] - s[lo]) * (at - lo);
};
const median = (xs) => quantile(xs, 0.5);
const ms = (x) => (x === undefined || Number.isNaN(x) ? "     -" : x.toFixed(0).padStart(6));
const mib = (kb) => (kb / 1024).toFixed(1).padStart(7);

// Resident memory by role: the program itself and the web engine's processes.
function memory(r) {
  const self = r.memory.find((p) => p.depth === 0);
  const web = r.memory.filter((p) => p.depth > 0 && /^WebKit/.test(p.comm));
  const other = r.memory.filter((p) => p.depth > 0 && !/^WebKit/.test(p.comm));
  const sum = (ps, k) => ps.reduce((a, p) => a + p[k], 0);
  const byComm = {};
  for (const p of web) byComm[p.comm] = (byComm[p.comm] ?? 0) + p.rssKb;
  return {
    rss: self.rssKb, pss: self.pssKb,
    webRss: sum(web, "rssKb"), webPss: sum(web, "pssKb"), byComm,
    otherRss: sum(other, "rssKb"), others: other.map((p) => p.comm),
  };
}

console.log(`start-up of ${kavoBin}: ${runs} runs each, alternating; ${os.availableParallelism()} CPUs available; ` +
  `memory read ${settleMs} ms after the first ready frame`);
// One start of each first: it creates the settings and web data folders and
// warms the file cache; a user's every later start finds them there.
launch("kavo");
launch("bare");

const results = { kavo: [], bare: [] };
for (let i = 0; i < runs; i++) {
  const order = i % 2 ? ["bare", "kavo"] : ["kavo", "bare"];
  for (const name of order) results[name].push(launch(name));
  process.stdout.write(`  run ${i + 1}: kavo ${results.kavo[i].readyMs.toFixed(0)} ms, bare ${results.bare[i].readyMs.toFixed(0)} ms\n`);
}

console.log("\nexec → first ready frame (ms)   median    min    p25    p75    max");
const med = {};
for (const name of ["kavo", "bare"]) {
  const t = results[name].map((r) => r.readyMs);
  med[name] = median(t);
  console.log(`  ${name.padEnd(28)} ${ms(med[name])} ${ms(Math.min(...t))} ${ms(quantile(t, 0.25))} ${ms(quantile(t, 0.75))} ${ms(Math.max(...t))}`);
}
const ratio = med.kavo / med.bare;
console.log(`  ratio kavo / bare: ${ratio.toFixed(2)}× (goal ≤ 1.20×) ${ratio <= 1.2 ? "met" : "NOT met"}`);
// Each run's pair ran back to back: their ratio shares the machine's load of
// the moment, which the medians above do not.
const pairs = results.kavo.map((r, i) => r.readyMs / results.bare[i].readyMs);
console.log(`  ratio within each run's pair: median ${median(pairs).toFixed(2)}×, ` +
  `p25–p75 ${quantile(pairs, 0.25).toFixed(2)}–${quantile(pairs, 0.75).toFixed(2)}×`);
console.log(`  first frame shows: ${results.kavo.at(-1).page.check}`);

console.log("\npage files              raw KiB   brotli KiB (quality 11, as embedded)");
const assets = path.join(build, "ui-dist", "assets");
for (const f of fs.readdirSync(assets).sort()) {
  const data = fs.readFileSync(path.join(assets, f));
  const packed = zlib.brotliCompressSync(data, {
    params: { [zlib.constants.BROTLI_PARAM_QUALITY]: 11, [zlib.constants.BROTLI_PARAM_SIZE_HINT]: data.length },
  });
  const kind = f.endsWith(".js") ? "script" : f.endsWith(".css") ? "style" : "file";
  console.log(`  ${kind.padEnd(7)} ${f.padEnd(20)} ${(data.length / 1024).toFixed(1).padStart(7)} ${(packed.length / 1024).toFixed(1).padStart(10)}`);
}

console.log("\nidle memory, median (MiB)      RSS     PSS   web RSS   web PSS   total RSS");
for (const name of ["kavo", "bare"]) {
  const m = results[name].map(memory);
  const g = (k) => median(m.map((x) => x[k]));
  console.log(`  ${name.padEnd(26)} ${mib(g("rss"))} ${mib(g("pss"))} ${mib(g("webRss")).padStart(9)} ${mib(g("webPss")).padStart(9)} ${mib(g("rss") + g("webRss") + g("otherRss")).padStart(11)}`);
  const comms = Object.keys(m[0].byComm);
  console.log(`    web processes: ${comms.map((c) => `${c} ${mib(median(m.map((x) => x.byComm[c] ?? 0))).trim()}`).join(", ")}` +
    (m[0].others.length ? `; others: ${m[0].others.join(", ")} ${mib(g("otherRss")).trim()}` : ""));
}
console.log("  (RSS counts shared libraries in every process; PSS shares them out)");

// Where the time goes, in order. The UI process's steps come from the
// probe's marks there (a clock read each, in the timed runs too); the page's
// from the page's clock, tied to the UI process's by the ready message's
// arrival (the message's own trip is well under a millisecond). Mounting and
// the navigation entries need the page marks (--profile).
function steps(r) {
  const first = (name, match = () => true) => r.marks.find((m) => m[0] === name && match(m[2]))?.[1];
  const offset = r.readyMs - r.page.now;
  const page = (k) => (r.page.marks[k] === undefined ? undefined : r.page.marks[k] + offset);
  return {
    "probe loaded (exec, linking)": first("loaded"),
    "GTK initialised": first("gtk-init-done"),
    "page load requested": first("load-uri") ?? first("load-html"),
    "window shown": first("show-done"),
    "window first drawn": first("window-drawn"),
    "page load started (web process up)": first("load-started"),
    "page committed": first("load-committed"),
    "script served": first("scheme-answer", (d) => d.endsWith(".js")),
    "load finished (WebKit signal)": first("load-finished"),
    "page: parsed (domInteractive)": page("domInteractive"),
    "page: script run, mount starts": page("mountStart"),
    "first command arrives": first("command"),
    "engine list answered": first("answer", (d) => d === "engine_list"),
    "page: app mounted": page("mounted"),
    "page: first contentful paint": page("first-contentful-paint"),
    "settings answered": first("answer", (d) => d === "config_get"),
    "models answered": first("answer", (d) => d === "engine_list_models"),
    "page: marked ready": page("ready"),
    "page: frame 1 after ready": page("frame1"),
    "first ready frame (frame 2 received)": r.readyMs,
  };
}

function stepTable(title, set) {
  const table = set.map(steps);
  console.log(`\n${title}`);
  console.log("  step (median ms from exec)                kavo     bare");
  const names = [...new Set(table.flatMap((t) => Object.keys(t)))];
  const k = table.filter((_, i) => set[i].program === "kavo");
  const b = table.filter((_, i) => set[i].program === "bare");
  const med1 = (rows, n) => {
    const v = rows.map((t) => t[n]).filter((x) => x !== undefined);
    return v.length ? median(v) : undefined;
  };
  for (const n of names) {
    const kv = med1(k, n), bv = med1(b, n);
    if (kv !== undefined || bv !== undefined) console.log(`  ${n.padEnd(38)} ${ms(kv)}   ${ms(bv)}`);
  }
}

for (const name of ["kavo", "bare"]) for (const r of results[name]) r.program = name;
stepTable("start-up steps, timed runs", [...results.kavo, ...results.bare]);

if (profileRuns > 0) {
  // The page's own steps need the probe's page marks: separate runs, so that
  // the timed ones above carry none of it.
  const marked = [];
  for (let i = 0; i < profileRuns; i++)
    for (const name of i % 2 ? ["bare", "kavo"] : ["kavo", "bare"]) {
      const r = launch(name, { marks: true });
      r.program = name;
      marked.push(r);
    }
  stepTable(`start-up steps with the page's marks (${profileRuns} runs each)`, marked);
  const last = marked.filter((r) => r.program === "kavo").at(-1).page;
  console.log(`  kavo page at its first ready frame: ${last.elements} elements, ${last.styleElements} style elements`);
}
