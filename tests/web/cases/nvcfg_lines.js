// The line, port and hardware pages in Chromium on /nvcfg against the
// simulated PBX playing the modular fixture PBX: the hardware unlock and a
// module with an external bus, a line kind changed with its confirmation,
// a line added, call variants 1 and 2 exclusive as the browser posts them,
// the send with the PBX's restart; an analogue port switched to an
// answering machine keeps it as its device, a telephone type with one gets
// its record.
'use strict';

const h = require('./nvcfg_helpers');

const { clickAndLoad } = h;
// A kind of group 0 whose click asks first.
const kindLink = (kind) => `a[href^="javascript:do_submit_cf('cfg_wt_0_-1_1',${kind},"]`;

module.exports = [
  {
    name: 'a line kind changed after its confirmation and a new line reach the PBX with its restart',
    timeout: 180000,
    run: async ({ srv, browser, assert, rig }) => {
      // The hardware unlocked: slot 2's line module makes way for module
      // 60720 with its first bus internal (an Up0 port: ports 4 and 5), and
      // port 4 gets extension 25 and the type KT 33.
      rig.srv = srv;
      const page = await h.readAsAdmin(browser, rig, srv);
      await h.jump(page, 'profi_hardware');
      await clickAndLoad(page, h.tool('hw_edit'));
      await page.waitForSelector('select[name=cfg_wt_2_0_1]:not([disabled])');
      await page.selectOption('select[name=cfg_wt_2_0_1]', '60720');
      await h.post(page);
      await h.pick(page, 'cfg_wt_2_0_2', 1);
      await h.jump(page, 'profi_phone_ports_systel');
      await page.fill('input[name=cfg_wt_4_0_1]', '25');
      await page.selectOption('select[name=cfg_wt_4_0_21]', '5');
      await h.post(page);

      // Line group 0: slot 1's external S0 bus 1.
      await h.jump(page, 'profi_lines');
      // The group has no kind yet: MSN is taken without a question.
      const dialogs = [];
      page.on('dialog', (d) => { dialogs.push(d.message()); d.accept(); });
      await h.pick(page, 'cfg_wt_0_-1_1', 2);
      assert.deepStrictEqual(dialogs, []);
      assert.strictEqual(await page.inputValue('input[name=cfg_wt_0_0_3]'), '', 'a fresh MSN line has no name');
      await clickAndLoad(page, h.tool('line_add_0'));
      await page.fill('input[name=cfg_wt_0_0_2]', '4711');
      await page.fill('input[name=cfg_wt_0_1_2]', '4712');
      await h.post(page);

      // To DDI: refused once, then confirmed.
      // The link's script runs after the click has returned: wait for its
      // question.
      page.removeAllListeners('dialog');
      const asked = page.waitForEvent('dialog');
      page.click(kindLink(1)).catch(() => {});
      const question = await asked;
      dialogs.push(question.message());
      await question.dismiss();
      assert.deepStrictEqual(dialogs, ['Changing the kind of the port removes all of its numbers. Continue?']);
      assert.strictEqual(await page.inputValue('input[name=cfg_wt_0_1_2]'), '4712', 'dismissed: nothing changed');
      page.once('dialog', (d) => d.accept());
      await Promise.all([page.waitForNavigation(), page.click(kindLink(1))]);
      await page.waitForSelector('input[name=cfg_wt_0_0_3]');
      assert.strictEqual(await page.inputValue('input[name=cfg_wt_0_0_3]'), 'Reception');
      assert.strictEqual(await page.$('input[name=cfg_wt_0_1_2]'), null, 'the MSN lines are released');
      await page.fill('input[name=cfg_wt_0_0_2]', '0301234');
      await clickAndLoad(page, h.tool('line_add_0'));
      await page.fill('input[name=cfg_wt_0_1_4]', '10');
      await h.post(page);

      // Variants 1 and 2 share one element: on the combined page variant
      // 2's box is shown only; unticking variant 1's box and posting the
      // page as the browser does makes variant 2 the active one.
      await h.jump(page, 'profi_ava_1');
      const v1 = 'input[name="cfg_wt_-1_0_9"]';
      const v2 = () => page.evaluate(() =>
        document.getElementById('ajax_cfg_wt_-1_0_6').parentElement.nextElementSibling.textContent.trim());
      assert.strictEqual(await page.inputValue(v1), '1', 'variant 1 active');
      const v2Before = await v2();
      assert.strictEqual(await page.$('input[name="cfg_wt_-1_0_99"]'), null, 'variant 2 is not posted here');
      await page.click('#cb_cfg_wt_-1_0_9');
      await h.post(page);
      assert.strictEqual(await page.inputValue(v1), '0');
      assert.notStrictEqual(await v2(), v2Before, 'variant 2 shown active');

      // The kind change needs the PBX's restart: the send says so.
      assert.strictEqual((await page.textContent(h.tool('pool_pbx_send'))).trim(), 'Send and restart');
      await h.sim(srv, 'clear log');
      page.once('dialog', (d) => d.accept());
      await rig.sendAndReadBack(page, srv);
      assert.match(await h.simHex(srv, 'get 5 1 0'), /^01/, 'the DDI base line');
      assert.match(await h.simHex(srv, 'get 5 1 1'), /^05/, 'the added DDI line');
      assert.match(await h.simHex(srv, 'get 5 5 0'), /^01/, 'variant 2 active');
      assert.match(await h.sim(srv, 'log'), /op=19 /, 'the restart request (25)');
      // The new module's ports: port 4's phone type (KT 33) and extension.
      assert.match(await h.simHex(srv, 'get 10 13 4'), /^05/, 'the phone type of port 4');
      assert.match(await h.simHex(srv, 'get 10 0 4'), /^0f/, 'the extension of port 4 (slot 15)');
      assert.deepStrictEqual(page.errors, []);
      await page.context().close();
    },
  },
  {
    // An answering machine of the PBX (module 80) belongs to a telephone
    // type with that capability (a system telephone with one); an analogue
    // port's device "answering machine" is the device itself, stored as
    // the port's device byte, with no record of the PBX's own.
    name: 'phone types: an analogue answering machine is its device, a telephone with one gets its record',
    timeout: 180000,
    run: async ({ srv, browser, assert, rig }) => {
      const page = await h.adminWithSystel(browser, rig, srv);
      page.on('dialog', (d) => d.accept());
      const send = async () => {
        await rig.sendAndReadBack(page, srv);
      };
      await send();
      assert.match(await h.simHex(srv, 'get 80 0 0'), /^01/,
                   'answering machine 0 is the analogue system phone\'s (port 1)');
      assert.match(await h.simHex(srv, 'get 80 0 1'), /^ff/, 'the next answering machine of the PBX is free');

      await h.jump(page, 'profi_phone_ports_analog');
      await page.selectOption('select[name=cfg_wt_0_0_21]', '272');
      await h.post(page);
      assert.strictEqual(await page.inputValue('select[name=cfg_wt_0_0_21]'), '272');
      await send();
      assert.match(await h.simHex(srv, 'get 10 2 0'), /^01/, 'device 1 on analogue port 0');
      assert.match(await h.simHex(srv, 'get 80 0 1'), /^ff/);

      await h.jump(page, 'profi_phone_ports_systel');
      for (const [value, record, flag] of [['6', /^08/, /^01/], ['5', /^ff/, /^01/]]) {
        await page.selectOption('select[name=cfg_wt_1_0_21]', value);
        await h.post(page);
        assert.strictEqual(await page.inputValue('select[name=cfg_wt_1_0_21]'), value);
        await send();
        assert.match(await h.simHex(srv, 'get 80 0 1'), record, `the record of port 8 with type ${value}`);
        assert.match(await h.simHex(srv, 'get 41 27 8'), flag, `the answering-machine flag with type ${value}`);
        assert.match(await h.simHex(srv, 'get 80 0 0'), /^01/, 'the machine of port 1 stays');
      }
      assert.deepStrictEqual(page.errors, []);
      await page.context().close();
    },
  },
];
