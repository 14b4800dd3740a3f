// The answering machine, announcement and DECT service pages in Chromium on
// /nvcfg against the simulated PBX playing the modular fixture PBX: a voice
// box is added, forwarded to an access list and deleted, and a change of
// its flags reaches the PBX with the send; switching an announcement
// variant changes nothing to send; a handset registration runs as a PBX
// action job and the browser comes back to the page.
'use strict';

const { pbxsim: sim, backFromJob, jump } = require('../rig');

const tool = (name) => `input[name=${name}] + button`;

// An entry of a one-row list: the link that posts the value.
const entry = (name, value) => `a[href*="${name}"][href$=",${value})"]`;
const curPage = (page) => page.inputValue('input[name=cur_page]');
const unsent = async (page) => /color:blue/.test((await page.getAttribute(tool('pool_pbx_send'), 'style')) || '');

module.exports = [
  {
    name: 'a voice box is added, forwarded to an access list and deleted; a flag change is sent',
    run: async ({ srv, browser, assert, rig }) => {
      rig.srv = srv;
      const page = await rig.nvcfgReadAsAdmin(rig, browser, srv);
      await jump(page, 'profi_tam');
      await page.click(tool('tam_add'));
      await page.waitForSelector('input[name=cfg_81_6_2]');
      await page.click('#cb_cfg_81_1_2_1');
      await page.evaluate(() => do_submit('vo_none', '1'));
      await page.waitForSelector(entry('cfg_81_5_2_0', 2));
      await page.click(entry('cfg_81_5_2_0', 2));
      await page.waitForSelector('select[name=cfg_81_5_2_1]');
      await page.selectOption('select[name=cfg_81_5_2_1]', '2');
      await page.waitForFunction(() => document.forms.mainform?.cfg_81_5_2_1?.value === '2');
      assert.ok((await page.content()).includes('Mobile'), 'the access list by its name');
      await page.click(tool('tam_del_2'));
      await page.waitForFunction(() => document.forms.mainform && !document.forms.mainform.cfg_81_6_2);

      // Voice box 1 (the first position) forwards from now on: sent, the PBX holds the flag word.
      assert.match((await sim(srv, 'get 81 1 0')).replace(/\s/g, ''), /^00a50000/);
      await page.click('#cb_cfg_81_1_0_1');
      await page.evaluate(() => do_submit('vo_none', '1'));
      await page.waitForSelector('#cb_cfg_81_1_0_2');
      assert.ok(await unsent(page));
      await rig.sendAndReadBack(page, srv);
      assert.match((await sim(srv, 'get 81 1 0')).replace(/\s/g, ''), /^01a50000/);
      assert.strictEqual(await curPage(page), 'profi_tam');
      assert.deepStrictEqual(page.errors, []);
      await page.context().close();
    },
  },
  {
    name: 'switching an announcement variant changes only the page',
    run: async ({ srv, browser, assert, rig }) => {
      rig.srv = srv;
      const page = await rig.nvcfgReadAsAdmin(rig, browser, srv);
      await jump(page, 'profi_ais');
      assert.ok(!(await unsent(page)));
      await page.waitForSelector('select[name=cfg_67_16_0_0]');
      await page.click(entry('ais_variant_0', 1));
      await page.waitForFunction(() => document.forms.mainform && !document.forms.mainform.cfg_67_16_0_0);
      assert.ok(await page.$('select[name=cfg_67_1_1]'), 'the second variant, a call distribution');
      assert.ok(!(await unsent(page)), 'nothing to send');
      assert.deepStrictEqual(page.errors, []);
      await page.context().close();
    },
  },
  {
    name: 'a handset registration runs as a PBX action job and returns to the page',
    run: async ({ srv, browser, assert, rig }) => {
      rig.srv = srv;
      const page = await rig.nvcfgReadAsAdmin(rig, browser, srv);
      await jump(page, 'profi_service_dect');
      await sim(srv, 'clear log');
      await page.click(tool('dect_16_3_8'));
      await backFromJob(page);
      assert.strictEqual(await curPage(page), 'profi_service_dect');
      const log = await sim(srv, 'log');
      assert.ok(log.split('\n').some((l) => / op=47 /.test(l) && /data=\w*100003000800/.test(l)), log);
      assert.deepStrictEqual(page.errors, []);
      await page.context().close();
    },
  },
];
