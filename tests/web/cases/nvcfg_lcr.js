// Least-cost routing in Chromium on /nvcfg against the simulated PBX
// playing the modular fixture PBX: a profile edited in its run table (the
// browser's own posting order) and a carrier renamed reach the PBX through
// the send with their lengths kept, again after a second post, and read back
// fresh; "export.lcr" downloaded by curl, uploaded through the page, sent and
// downloaded again is the same file, a cut one is refused; a user without
// the right "lcr" gets no file.
'use strict';

const fs = require('fs');
const path = require('path');
const { execFileSync } = require('child_process');
const { fillLogin, pbxsim: sim, backFromJob, jump, waitForPage } = require('../rig');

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
      // Half hours 0..15 and 36..47 carrier 2, the rest none: 0x22 bytes
      // for 00:00-08:00, 0xff from 08:00 to 18:00, 0x22 again after; the
      // 24 bytes and the zero byte, as the PBX held the profile.
      const profile = '22'.repeat(8) + 'ff'.repeat(10) + '22'.repeat(6) + '00';
      await rig.sendAndReadBack(page, srv, { '63 0 0': profile, '60 0 2': hexOf('Fernnetz') + '00' }, [/^60 0 2$/]);
      // Posted and sent again, the profile keeps its length; a fresh read
      // shows its runs.
      const openProfile = async () => {
        await page.waitForSelector(tool('edit_profile_0'));
        if (!await page.$('input[name=cfg_63_2_0_0]')) await page.click(tool('edit_profile_0'));
        await page.waitForSelector('input[name=cfg_63_199_0_0]');
      };
      await openProfile();
      await page.fill('input[name=cfg_63_2_0_0]', '09:00');
      await Promise.all([page.waitForNavigation(), page.evaluate(() => do_submit('vo_none', '1'))]);
      await page.waitForSelector(tool('pool_pbx_send'));
      await rig.sendAndReadBack(page, srv, { '63 0 0': '22'.repeat(9) + 'ff'.repeat(9) + '22'.repeat(6) + '00' });
      await page.click(tool('pool_pbx_recv'));
      await page.waitForSelector(tool('pool_load_force'));
      await page.click(tool('pool_load_force'));
      await backFromJob(page);
      if (await page.inputValue('input[name=cur_page]') !== 'profi_lcr')
        await Promise.all([page.waitForNavigation(), page.evaluate(() => do_submit_jump('profi_lcr'))]);
      await openProfile();
      assert.strictEqual(await page.inputValue('input[name=cfg_63_2_0_0]'), '09:00');
      assert.strictEqual(await page.inputValue('input[name=cfg_63_4_0_0]'), '18:00');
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
      // The imported table goes to the PBX with every profile's length kept.
      await rig.sendAndReadBack(page, srv, {}, [/^6[012] /]);
      const again = path.join(srv.folder, 'again.lcr');
      assert.strictEqual(curl(url, again), '200');
      assert.strictEqual(fs.readFileSync(again).toString('latin1'), bytes.toString('latin1'),
                         'the file reads back as it was');
      // A file cut inside a carrier block is refused with its line named,
      // and changes nothing.
      const cut = path.join(srv.folder, 'cut.lcr');
      const text = bytes.toString('latin1');
      fs.writeFileSync(cut, text.slice(0, text.indexOf('CARRIER 3') + 'CARRIER 3\r\n  name=x'.length), 'latin1');
      await page.click(tool('lcr_ul_back'));
      await waitForPage(page, 'profi_lcr');
      await page.click(tool('lcr_upload'));
      await page.waitForSelector('input[name=userfile]', { state: 'attached' });
      await page.setInputFiles('input[name=userfile]', cut);
      await Promise.all([page.waitForNavigation(), page.click('form[name=upload] input[type=submit]')]);
      await page.waitForSelector('.error');
      assert.match(await page.textContent('body'), /The file ends inside the block that begins in line \d+: CARRIER 3/);
      const unchanged = path.join(srv.folder, 'unchanged.lcr');
      assert.strictEqual(curl(url, unchanged), '200');
      assert.strictEqual(fs.readFileSync(unchanged).toString('latin1'), bytes.toString('latin1'));
      await page.click(tool('lcr_ul_back'));
      await waitForPage(page, 'profi_lcr');
      // The charge pages beside it load without a script error.
      for (const target of ['profi_connection_list', 'profi_costs_limit']) {
        await jump(page, target);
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
