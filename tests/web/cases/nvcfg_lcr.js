// Least-cost routing in Chromium on /nvcfg against the simulated PBX
// playing the modular fixture PBX: a profile edited in its run table (the
// browser's own posting order) and a carrier renamed reach the PBX through
// the send; "export.lcr" downloaded by curl, uploaded through the page and
// downloaded again is the same file; a user without the right "lcr" gets
// no file.
'use strict';

const fs = require('fs');
const path = require('path');
const { execFileSync } = require('child_process');
const { fillLogin, pbxsim: sim, backFromJob } = require('../rig');

const tool = (name) => `input[name=${name}] + button`;
const sid = (page) => /NVSID=(\d{32})/.exec(page.url())[1];
const hexOf = (text) => Buffer.from(text, 'latin1').toString('hex');
const curl = (url, out) => execFileSync('curl', ['-s', '-m', '10', '-w', '%{http_code}', '-o', out, url]).toString();

module.exports = [
  {
    name: 'a profile edited in its run table and a renamed carrier reach the PBX',
    run: async ({ srv, browser, assert, rig }) => {
      rig.srv = srv;
      const page = await rig.nvcfgReadAsAdmin(rig, browser, srv);
      await page.evaluate(() => do_submit_jump('profi_lcr'));
      await page.waitForSelector(tool('edit_profile_0'));
      await page.click(tool('edit_profile_0'));
      await page.waitForSelector('input[name=cfg_63_200_0_0]');
      // 18:00 to 08:00 wraps past midnight.
      await page.fill('input[name=cfg_63_200_0_0]', '18:00');
      await page.fill('input[name=cfg_63_201_0_0]', '08:00');
      await page.selectOption('select[name=cfg_63_202_0_0]', '2');
      await page.evaluate(() => do_submit('vo_none', '1'));
      await page.waitForSelector('input[name=cfg_63_199_0_0]');
      assert.strictEqual(await page.inputValue('input[name=cfg_63_1_0_0]'), '00:00');
      assert.strictEqual(await page.inputValue('input[name=cfg_63_2_0_0]'), '08:00');
      assert.strictEqual(await page.inputValue('input[name=cfg_63_4_0_0]'), '18:00');
      assert.strictEqual(await page.inputValue('input[name=cfg_63_199_0_0]'), '00:00');

      await page.click(tool('edit_carrier_2'));
      await page.waitForSelector('input[name=cfg_60_0_2]');
      await page.fill('input[name=cfg_60_0_2]', 'Fernnetz');
      await page.evaluate(() => do_submit('vo_none', '1'));
      await page.waitForSelector(tool('pool_pbx_send'));
      await page.click(tool('pool_pbx_send'));
      await backFromJob(page);
      // Half hours 0..15 and 36..47 carrier 2, the rest none: 0x22 bytes
      // for 00:00-08:00, 0xff from 08:00 to 18:00, 0x22 again after.
      const profile = (await sim(srv, 'get 63 0 0')).replace(/\s/g, '');
      assert.strictEqual(profile.slice(0, 48), '22'.repeat(8) + 'ff'.repeat(10) + '22'.repeat(6), profile);
      const name = (await sim(srv, 'get 60 0 2')).replace(/\s/g, '');
      assert.ok(name.startsWith(hexOf('Fernnetz')), name);
      assert.deepStrictEqual(page.errors, []);
      await page.context().close();
    },
  },
  {
    name: 'export.lcr downloaded, uploaded and downloaded again is the same file; others get none',
    run: async ({ srv, browser, assert, rig }) => {
      rig.srv = srv;
      const page = await rig.nvcfgReadAsAdmin(rig, browser, srv);
      await page.evaluate(() => do_submit_jump('profi_lcr'));
      await page.waitForSelector(tool('lcr_upload'));
      const url = `${srv.base}/download?NVSID=${sid(page)}&page=profi_impexp_lcr&filename=export.lcr` +
                  '&mimetype=application/octet-stream';
      const first = path.join(srv.folder, 'first.lcr');
      assert.strictEqual(curl(url, first), '200');
      const bytes = fs.readFileSync(first);
      assert.ok(bytes.toString('latin1').startsWith('NV-LCR\r\nver=4\r\nCARRIER 0\r\n'), bytes.toString('latin1'));

      await page.click(tool('lcr_upload'));
      await page.waitForSelector('input[name=userfile]', { state: 'attached' });
      await page.setInputFiles('input[name=userfile]', first);
      await Promise.all([page.waitForNavigation(), page.click('form[name=upload] input[type=submit]')]);
      await page.waitForSelector('.textb');
      const again = path.join(srv.folder, 'again.lcr');
      assert.strictEqual(curl(url, again), '200');
      assert.strictEqual(fs.readFileSync(again).toString('latin1'), bytes.toString('latin1'),
                         'the file reads back as it was');
      await page.click(tool('lcr_ul_back'));
      await page.waitForFunction(() => document.forms.mainform?.cur_page?.value === 'profi_lcr');
      // The charge pages beside it load without a script error.
      for (const target of ['profi_connection_list', 'profi_costs_limit']) {
        await page.evaluate((t) => do_submit_jump(t), target);
        await page.waitForFunction((t) => document.forms.mainform?.cur_page?.value === t, target);
      }
      assert.deepStrictEqual(page.errors, []);

      // A user without the right "lcr" has no such page, and no session none.
      const plain = await rig.newPage(browser);
      await plain.goto(`${srv.base}/nvcfg`);
      await plain.waitForURL(/\/login$/);
      await fillLogin(plain, 'plain', srv.password);
      await backFromJob(plain);
      const refused = url.replace(sid(page), sid(plain));
      assert.strictEqual(curl(refused, path.join(srv.folder, 'refused.lcr')), '404');
      assert.notStrictEqual(curl(url.replace(/NVSID=\d+/, 'NVSID=0'), path.join(srv.folder, 'none.lcr')), '200');
      await plain.context().close();
      await page.context().close();
    },
  },
];
