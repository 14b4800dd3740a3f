// The mini set-up /miniset in Chromium on a server of its own with
// "variant:mini", against the simulated PBX playing the mini fixture PBX (a
// free number plan): names and access classes are edited and sent to the
// PBX; a damaged configuration is downloaded without /nvcfg and discarded;
// a framer switch from the device list comes back to /miniset.
'use strict';

const fs = require('fs');
const path = require('path');
const { fillLogin, pbxsim, backFromJob } = require('../rig');

const tool = (name) => `input[name=${name}] + button`;
const hexOf = (text) => Buffer.from(text, 'latin1').toString('hex');
const hexIn = async (srv, address) => (await pbxsim(srv, `get ${address}`)).replace(/[^0-9a-fA-F]/g, '').toLowerCase();
const mini = /\/miniset/;

// Logs in through /miniset's redirect; the mini page with a configuration
// (read now when the session's pool holds none).
async function open(browser, rig, srv) {
  const page = await rig.newPage(browser);
  await page.goto(`${srv.base}/miniset`);
  await page.waitForURL(/\/login$/);
  await fillLogin(page, srv.user, srv.password);
  await page.waitForURL(/\/miniset\?NVSID=\d{32}$/);
  if (await page.$(tool('pool_load_force'))) {
    await page.click(tool('pool_load_force'));
    await backFromJob(page, mini);
  }
  await page.waitForSelector('input[name=cfg_15_0_1]');
  return page;
}

module.exports = [
  {
    name: 'an extension renamed and an access class chosen reach the PBX; the first slot is not listed',
    run: async ({ srv, browser, assert, rig }) => {
      const page = await open(browser, rig, srv);
      // The page at 1280x800 for a person to look at (NV_WEB_ARTEFACTS).
      await page.setViewportSize({ width: 1280, height: 800 });
      const dir = process.env.NV_WEB_ARTEFACTS || path.join(srv.folder, '..', 'artefacts');
      fs.mkdirSync(dir, { recursive: true });
      await page.screenshot({ path: path.join(dir, 'miniset.png') });
      assert.strictEqual(await page.$('input[name=cfg_15_0_0]'), null, 'slot 0 is left out with a free number plan');
      assert.strictEqual(await page.getAttribute('input[name=cfg_15_0_1]', 'maxlength'), '12');
      await page.fill('input[name=cfg_15_0_1]', 'Otto Empfang');
      // A new access class posts the page (the name with it).
      await Promise.all([page.waitForNavigation(), page.selectOption('select[name=cfg_11_1_2]', '6')]);
      await page.waitForSelector(`${tool('pool_pbx_send')}[style*="blue"]`);
      await page.click(tool('pool_pbx_send'));
      await backFromJob(page, mini);
      assert.ok((await hexIn(srv, '15 0 1')).startsWith(hexOf('Otto Empfang')), await pbxsim(srv, 'get 15 0 1'));
      assert.ok((await hexIn(srv, '11 1 2')).startsWith('06'), await pbxsim(srv, 'get 11 1 2'));
      assert.strictEqual(await page.inputValue('input[name=cfg_15_0_1]'), 'Otto Empfang');
      assert.deepStrictEqual(page.errors, []);
      await page.context().close();
    },
  },
  {
    name: 'a damaged configuration downloads without /nvcfg; after discarding it a framer switch returns to /miniset',
    run: async ({ srv, browser, assert, rig }) => {
      // A port whose extension number lies outside the extension slots.
      const saved = await hexIn(srv, '10 0 0');
      await pbxsim(srv, 'element 10 0 0 c800');
      const page = await open(browser, rig, srv);
      await page.evaluate(() => do_submit_jump('page_pool_pbx_recv'));
      await page.waitForSelector(tool('pool_load_force'));
      await page.click(tool('pool_load_force'));
      await backFromJob(page, mini);
      assert.strictEqual(await page.inputValue('input[name=cur_page]'), 'data_integrity');
      const [download] = await Promise.all([page.waitForEvent('download'), page.click('a[href*="integrity_error.nvf"]')]);
      assert.strictEqual(download.suggestedFilename(), 'integrity_error.nvf');
      const file = fs.readFileSync(await download.path());
      assert.ok(file.length > 100, `the pool file (${file.length} bytes)`);
      await pbxsim(srv, `element 10 0 0 ${saved || '0000'}`);

      await page.click(tool('ie_recover'));
      await page.waitForSelector('.intro');
      // The passive mode of the first device: the job switches the framer
      // and the way back (automatic, or the job page's button after a
      // failed switch) leads to /miniset's "top".
      await page.click('a[href*="dev_1_p"]');
      await page.waitForURL(/\/job/);
      await Promise.race([page.waitForURL(mini), page.waitForSelector('button.pushbtn')]);
      if (!mini.test(page.url())) await page.click('button.pushbtn');
      await page.waitForURL(/\/miniset\?.*return_page=top|\/miniset/);
      await page.waitForSelector('form[name=mainform] input[name=cur_page]', { state: 'attached' });
      assert.strictEqual(await page.inputValue('input[name=cur_page]'), 'top');
      assert.ok(await page.$('.intro'), 'the mini page again');
      assert.deepStrictEqual(page.errors, []);
      await page.context().close();
    },
  },
];
