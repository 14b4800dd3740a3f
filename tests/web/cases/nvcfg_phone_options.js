// The telephone options in Chromium on /nvcfg against the simulated PBX
// playing the modular fixture PBX, whose DECT port 32 is given a DECT
// system telephone (type 7, extension 40) before the read: its row has the
// handset cells and no speaker cells; the selects of its status keys are
// disabled until its status button is pressed and again after the second
// press; an S0 port and a user chosen in between are sent and the PBX
// holds them, the other positions none.
'use strict';

const { pbxsim: sim, backFromJob } = require('../rig');

const tool = (name) => `input[name=${name}] + button`;

async function navigate(page, action) {
  await Promise.all([page.waitForNavigation(), action()]);
  await page.waitForSelector('input[name=cur_page]', { state: 'attached' });
}

module.exports = [
  {
    name: 'the status button enables and disables the status selects, and a chosen user reaches the PBX',
    run: async ({ srv, browser, assert, rig }) => {
      rig.srv = srv;
      await sim(srv, 'element 10 13 32 0700');
      await sim(srv, 'element 10 0 32 1e00');
      const page = await rig.nvcfgReadAsAdmin(rig, browser, srv);
      await navigate(page, () => page.evaluate(() => do_submit_jump('profi_systel_func')));
      assert.strictEqual(await page.inputValue('input[name=cur_page]'), 'profi_systel_func');
      assert.ok(await page.$('select[name=cfg_41_6_32]'), 'the handset of the DECT telephone');
      assert.strictEqual(await page.$('select[name=cfg_41_8_32]'), null, 'no speaker');
      await page.evaluate(() => do_submit('vtcgl_profi_so', '3'));
      // A closed S0 select is shown as its text only.
      const s0 = 'select[name=cfg_41_17_32_0]', user = 'input[name=cfg_41_16_32_0]';
      await page.waitForSelector(user);
      assert.strictEqual(await page.$(s0), null, 'S0 select closed');
      assert.ok(await page.isDisabled(user), 'user select closed');
      await navigate(page, () => page.click(tool('edit_display_s0_32')));
      assert.ok(await page.isEnabled(s0), 'S0 select open');
      assert.ok(await page.isEnabled(user), 'user select open');
      await page.selectOption(s0, '2');
      await page.fill(user, '11');
      await navigate(page, () => page.evaluate(() => do_submit('vo_none', '1')));
      await navigate(page, () => page.click(tool('edit_display_users_32')));
      assert.strictEqual(await page.$(s0), null, 'S0 select closed again');
      assert.ok(await page.isDisabled(user), 'user select closed again');
      await rig.sendAndReadBack(page, srv);
      const hexOf = async (command) => (await sim(srv, command)).replace(/[^0-9a-f]/gi, '').toLowerCase();
      const users = await hexOf('get 41 16 32');
      assert.ok(users.startsWith('01ffffff'), users);
      const ports = await hexOf('get 41 17 32');
      assert.ok(ports.startsWith('02ffffff'), ports);
      assert.deepStrictEqual(page.errors, []);
      await page.context().close();
    },
  },
];
