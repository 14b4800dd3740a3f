// The session pools of /nvcfg against nvsock with the simulated PBX playing
// the modular fixture PBX: a session's pool starts as the server's own
// copy, shared until the session writes to it; an edit in one session never
// shows in another's; a session that ends gives its pool back (the server's
// text log, <folder>/nvprintf.log, says so with the pools that remain).
'use strict';

const fs = require('fs');
const path = require('path');
const { fillLogin, WAIT_MS, jump } = require('../rig');

const curPage = (page) => page.inputValue('input[name=cur_page]');

async function open(browser, rig, srv) {
  const page = await rig.newPage(browser);
  await page.goto(`${srv.base}/nvcfg`);
  await page.waitForURL(/\/login$/);
  await fillLogin(page, srv.user, srv.password);
  await page.waitForURL(/\/nvcfg\?NVSID=\d{32}$/);
  return page;
}

// The CLIP-no-screening numbers page with its first list opened; the first
// number's name.
async function firstNumberName(page) {
  await jump(page, 'profi_clip_no_screening_numbers');
  await page.evaluate(() => do_submit('vtcgl_profi_cns', '1'));
  await page.waitForSelector('input[name=cfg_4_8_1]');
  return page.inputValue('input[name=cfg_4_8_1]');
}

// The log lines of released session pools, with the pools that remained.
function releases(srv) {
  const log = fs.readFileSync(path.join(srv.folder, 'nvprintf.log'), 'latin1');
  return [...log.matchAll(/nvcfg: a session pool was released, (\d+) pools remain/g)].map((m) => Number(m[1]));
}

async function waitFor(what, test) {
  const until = Date.now() + WAIT_MS;
  for (;;) {
    const value = await test();
    if (value) return value;
    if (Date.now() > until) throw new Error('timed out waiting for ' + what);
    await new Promise((r) => setTimeout(r, 100));
  }
}

module.exports = [
  {
    name: "an edit in one session's pool is not seen by another session's pool",
    run: async ({ srv, browser, assert, rig }) => {
      const reader = await rig.nvcfgReadAsAdmin(rig, browser, srv);
      const other = await open(browser, rig, srv);
      assert.strictEqual(await curPage(other), 'top');
      const before = await firstNumberName(other);
      assert.strictEqual(await firstNumberName(reader), before);
      const edited = before === 'Pool A' ? 'Pool B' : 'Pool A';
      await reader.fill('input[name=cfg_4_8_1]', edited);
      await reader.evaluate(() => do_submit('vo_none', '1'));
      await reader.waitForSelector('input[name=cfg_4_8_1]');
      assert.strictEqual(await reader.inputValue('input[name=cfg_4_8_1]'), edited);
      assert.match(await reader.getAttribute('input[name=pool_pbx_send] + button', 'style') || '', /color:blue/,
                   'the edit waits in the pool to be sent');
      // The other session reads its page anew: its pool still holds the old name.
      assert.strictEqual(await firstNumberName(other), before);
      const third = await open(browser, rig, srv);
      assert.strictEqual(await firstNumberName(third), before);
      assert.strictEqual(await firstNumberName(reader), edited);
      for (const p of [reader, other, third]) {
        assert.deepStrictEqual(p.errors, []);
        await p.context().close();
      }
    },
  },
  {
    name: "a session that ends gives its pool back",
    run: async ({ srv, assert, rig }) => {
      // One account holds at most four session pools: each further session
      // with a pool ends the account's least recently used one.
      const seen = releases(srv).length;
      for (let i = 0; i < 6; ++i) {
        const { sid } = await rig.loginHttp(srv, 'nvcfg');
        const r = await rig.request(srv, 'GET', `/nvcfg?NVSID=${sid}`);
        assert.strictEqual(r.status, 200);
      }
      const after = await waitFor('released pools', () => {
        const all = releases(srv);
        return all.length >= seen + 2 && all;
      });
      // Each new session's pool takes the place of the one released: the
      // number of pools stays the same.
      const counts = after.slice(seen);
      assert.ok(counts.every((n) => n === counts[0]), `pools remaining: ${counts.join(', ')}`);
    },
  },
];
