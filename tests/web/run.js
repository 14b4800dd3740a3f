// Runs the cases of one case file against the fixture's nvsock:
//   node run.js <case file> <fixture folder>
// A case file exports a list of { name, run: async (ctx) => {} }; ctx holds
// the server, the browser and the rig's helpers. Each case has a time-out;
// a failure prints its error and makes the exit code 1.
'use strict';
const path = require('path');
const assert = require('assert');
const rig = require('./rig');

// A bound for a case that hangs; under a loaded machine with several
// browsers and sanitizer builds at once a case can take minutes.
const CASE_TIMEOUT_MS = 180000;

function withTimeout(promise, ms, name) {
  let timer;
  return Promise.race([promise, new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`${name}: timed out after ${ms} ms`)), ms);
  })]).finally(() => clearTimeout(timer));
}

async function main() {
  const [caseFile, folder] = process.argv.slice(2);
  const cases = require(path.resolve(caseFile));
  const srv = rig.server(folder);
  const browser = await rig.launch();
  let failed = 0;
  try {
    for (const c of cases) {
      const started = Date.now();
      try {
        await withTimeout(c.run({ srv, browser, rig, assert }), c.timeout || CASE_TIMEOUT_MS, c.name);
        console.log(`ok   ${c.name} (${Date.now() - started} ms)`);
      } catch (e) {
        failed++;
        console.log(`FAIL ${c.name}: ${e && e.stack ? e.stack : e}`);
      }
    }
  } finally {
    await browser.close();
  }
  console.log(`${cases.length - failed} of ${cases.length} cases passed`);
  process.exit(failed ? 1 : 0);
}

main().catch((e) => { console.error(e); process.exit(1); });
