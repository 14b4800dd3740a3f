// The number plan in Chromium on /nvcfg against the simulated PBX playing
// the modular fixture PBX: a range typed beside a name numbers four
// extensions, a number that collides is marked, and the send reaches the
// PBX.
'use strict';

const { pbxsim: sim, backFromJob } = require('../rig');

const tool = (name) => `input[name=${name}] + button`;
const hexOf = (text) => Buffer.from(text, 'latin1').toString('hex');

module.exports = [
  {
    name: 'a range beside a name numbers four extensions, marks a collision and is sent',
    run: async ({ srv, browser, assert, rig }) => {
      rig.srv = srv;
      const page = await rig.nvcfgReadAsAdmin(rig, browser, srv);

      await page.evaluate(() => do_submit_jump('profi_number_plan'));
      await page.waitForSelector('input[name=cfg_15_1_30]');
      // Slot 41 takes a number that the range will give slot 33 too.
      await page.fill('input[name=cfg_15_1_41]', '23');
      await page.fill('input[name=cfg_15_1_30]', '20-23');
      await page.fill('input[name=cfg_15_0_30]', 'Office');
      await page.evaluate(() => do_submit('vo_none', '1'));
      await page.waitForFunction(() => document.forms.mainform?.cfg_15_1_31?.value === '21');
      for (let k = 0; k < 4; k++) {
        assert.strictEqual(await page.inputValue(`input[name=cfg_15_1_${30 + k}]`), String(20 + k));
        assert.strictEqual(await page.inputValue(`input[name=cfg_15_0_${30 + k}]`), `Office ${20 + k}`);
      }
      assert.strictEqual(await page.getAttribute('input[name=cfg_15_1_41]', 'class'), 'inputelementerror',
                         'the later of two equal numbers is marked');

      await page.click(tool('pool_pbx_send'));
      await backFromJob(page);
      const hex = await sim(srv, 'get 15 1 31');
      assert.ok(hex.replace(/\s/g, '').startsWith(hexOf('21')), hex);
      assert.deepStrictEqual(page.errors, []);
      await page.context().close();
    },
  },
  {
    name: 'without "variant:mini" there is no /miniset',
    run: async ({ srv, assert, rig }) => {
      assert.strictEqual((await rig.request(srv, 'GET', '/miniset')).status, 404);
    },
  },
];
