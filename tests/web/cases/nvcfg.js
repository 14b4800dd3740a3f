// The configuration application /nvcfg in Chromium against nvsock with the
// simulated PBX playing the modular fixture PBX: an administrator reads the
// configuration, renames a CLIP-no-screening number and sends it; a post
// outside a list sends nothing; a personal user's first visit reads at once
// and reaches no pool page; files are uploaded, loaded, saved and
// downloaded.
'use strict';

const fs = require('fs');
const path = require('path');
const { execFileSync } = require('child_process');
const { fillLogin, pbxsim: sim, backFromJob, jump } = require('../rig');

// Logs in through /nvcfg's redirect; the page shows /nvcfg with a session.
async function open(browser, rig, user, password) {
  const page = await rig.newPage(browser);
  if (process.env.NV_DEBUG_404) page.on('response', (r) => { if (r.status() === 404) console.log('404', r.url()); });
  await page.goto(`${rig.srv.base}/nvcfg`);
  await page.waitForURL(/\/login$/);
  await fillLogin(page, user, password);
  return page;
}

const curPage = (page) => page.inputValue('input[name=cur_page]');
const tool = (name) => `input[name=${name}] + button`;
const sid = (page) => /NVSID=(\d{32})/.exec(page.url())[1];

module.exports = [
  {
    name: 'an administrator reads, renames CLIP-no-screening number 1 and sends it',
    run: async ({ srv, browser, assert, rig }) => {
      rig.srv = srv;
      const page = await rig.nvcfgReadAsAdmin(rig, browser, srv);
      assert.strictEqual(await curPage(page), 'top');
      assert.ok((await page.textContent('.pbxname')).length > 0, 'the PBX name on top');
      await jump(page, 'profi_clip_no_screening_numbers');
      await page.evaluate(() => do_submit('vtcgl_profi_cns', '1'));
      await page.waitForSelector('input[name=cfg_4_8_1]');
      await page.fill('input[name=cfg_4_8_1]', 'Büro A');
      // The name is stored with the send's post; the button turns blue once
      // something is pending, here shown after a plain post first.
      await page.evaluate(() => do_submit('vo_none', '1'));
      await page.waitForSelector(tool('pool_pbx_send'));
      assert.match(await page.getAttribute(tool('pool_pbx_send'), 'style') || '', /color:blue/);
      await page.click(tool('pool_pbx_send'));
      await backFromJob(page);
      // The PBX holds the name in its code page (ü is 0x81).
      const hex = await sim(srv, 'get 4 8 1');
      assert.ok(hex.startsWith('4281726f2041'), hex);
      assert.doesNotMatch(await page.getAttribute(tool('pool_pbx_send'), 'style') || '', /blue/,
                          'plain after the read-back');
      assert.deepStrictEqual(page.errors, []);
      await page.context().close();
    },
  },
  {
    name: 'the receive page offers a remote PBX only in the extended edition',
    run: async ({ srv, browser, assert, rig }) => {
      rig.srv = srv;
      const page = await open(browser, rig, srv.user, srv.password);
      await page.waitForURL(/\/nvcfg\?NVSID=\d{32}$/);
      await page.click(tool('pool_pbx_recv'));
      await page.waitForSelector(tool('pool_load_force'));
      const extended = process.env.NV_WEB_EDITION === 'extended';
      assert.strictEqual(await page.$('input[name=remote_nr]') !== null, extended);
      assert.strictEqual(await page.$('input[name=service_code]') !== null, extended);
      assert.deepStrictEqual(page.errors, []);
      await page.context().close();
    },
  },
  {
    name: 'a crafted post outside a list never reaches the PBX',
    run: async ({ srv, browser, assert, rig }) => {
      rig.srv = srv;
      const page = await rig.nvcfgReadAsAdmin(rig, browser, srv);
      await page.evaluate(() => do_submit_jump('profi_clip_no_screening_numbers'));
      await page.waitForSelector('select[name=cfg_11_8_21]');
      const before = await sim(srv, 'get 11 8 21');
      const html = await page.content();
      const cookie = rig.hiddenValue(html, 'post_cookie');
      await sim(srv, 'clear log');
      const r = await rig.request(srv, 'POST', `/nvcfg?NVSID=${sid(page)}`,
                                  rig.formEncode({ cur_page: 'profi_clip_no_screening_numbers', post_cookie: cookie,
                                                   cfg_11_8_21: '77', pool_pbx_send: '1' }),
                                  { 'Content-Type': 'application/x-www-form-urlencoded' });
      assert.strictEqual(r.status, 200);
      // Follow the job as the browser would.
      for (let c = 1; c < 60; c++) {
        const j = await rig.request(srv, 'GET', `/job?NVSID=${sid(page)}&clicked=&c=${c}&cancel=0`);
        if (!/auto_submit\((\d+)\)/.test(j.body) || /action="\/nvcfg/.test(j.body)) break;
        await new Promise((res) => setTimeout(res, 200));
      }
      assert.strictEqual(await sim(srv, 'get 11 8 21'), before);
      assert.strictEqual(await sim(srv, 'log'), '', 'no frame reached the PBX');
      await page.context().close();
    },
  },
  {
    name: "a personal user's first visit reads at once and reaches no pool page",
    run: async ({ srv, browser, assert, rig }) => {
      rig.srv = srv;
      const page = await open(browser, rig, 'plain', srv.password);
      await backFromJob(page);
      assert.strictEqual(await page.$(tool('pool_pbx_recv')), null);
      for (const target of ['profi_clip_no_screening_numbers', 'page_pool_save_as', 'page_pool_load']) {
        await page.evaluate((t) => do_submit_jump(t), target);
        await page.waitForLoadState('load');
        await page.waitForSelector('input[name=cur_page]', { state: 'attached' });
        assert.notStrictEqual(await curPage(page), target, target);
      }
      const dl = await rig.request(srv, 'GET', `/download?NVSID=${sid(page)}&page=page_pool_save_as` +
                                   '&filename=export.nvf&mimetype=application/octet-stream');
      assert.strictEqual(dl.status, 404);
      await page.context().close();
    },
  },
  {
    name: 'upload, load, save as "backup", download by curl and read it back',
    run: async ({ srv, browser, assert, rig }) => {
      rig.srv = srv;
      const page = await open(browser, rig, srv.user, srv.password);
      await page.waitForURL(/\/nvcfg\?NVSID=\d{32}$/);
      const upload = async (file) => {
        await page.click(tool('pool_load'));
        await page.waitForSelector('input[name=userfile]', { state: 'attached' });
        await page.setInputFiles('input[name=userfile]', file);
        await page.click('form[name=upload] input[type=submit]');
        await backFromJob(page);
      };
      await upload(path.join(srv.folder, 'fixture.nvf'));
      const dl = (name, extra = '') => `${srv.base}/download?NVSID=${sid(page)}&page=page_pool_save_as` +
                                       `&filename=${name}&mimetype=application/octet-stream${extra}`;
      await page.click(tool('pool_save_as'));
      await page.waitForSelector('input[name=fn]');
      await page.fill('input[name=fn]', 'backup');
      await page.click(tool('ok'));
      await backFromJob(page);
      assert.ok(fs.existsSync(path.join(srv.folder, 'files', 'backup.nvf')));
      await page.click(tool('pool_save_as'));
      await page.waitForSelector('input[name=fn]');
      const dump = execFileSync('curl', ['-s', '-m', '10', dl('export.nvt', '&p1=ascii')]).toString('latin1');
      const lines = dump.split('\n');
      const first = (prefix) => lines.findIndex((l) => l.startsWith(prefix));
      assert.ok(first('000 ') >= 0 && first('001 ') > first('000 '), 'module 0 first');
      assert.ok(/^\d{3} \d{3} \d{4} \[\d{3}\] =( [0-9a-f]{2})*$/.test(lines[0]), lines[0]);
      const exported = path.join(srv.folder, 'export.nvf');
      execFileSync('curl', ['-s', '-m', '10', '-o', exported, dl('export.nvf')]);
      await upload(exported);
      await page.click(tool('pool_save_as'));
      await page.waitForSelector('input[name=fn]');
      const again = execFileSync('curl', ['-s', '-m', '10', dl('export.nvt', '&p1=ascii')]).toString('latin1');
      assert.strictEqual(again, dump, 'the downloaded file reads back as the same pool');
      // The saved file loads from the server's list.
      await page.click(tool('pool_load'));
      await page.waitForSelector('text=backup.nvf');
      await page.click('text=backup.nvf');
      await backFromJob(page);
      assert.ok((await page.title()).includes('files/backup.nvf'), await page.title());
      assert.deepStrictEqual(page.errors, []);
      await page.context().close();
    },
  },
];
