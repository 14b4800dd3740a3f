// The door and relay, virtual I/O and scene pages in Chromium on /nvcfg
// against the simulated PBX playing the door fixture PBX (a door module, a
// building-bus module, virtual I/O units): a unit's mode changed after its
// confirmation, a sub-unit expanded, a virtual I/O relay given a mode and
// an extension, a zone set up on the door page and back, an item typed,
// scene objects added and removed by ajax, an actor given a scene; then
// everything is sent and the PBX holds it.
'use strict';

const h = require('./nvcfg_helpers');

const curPage = (page) => page.inputValue('input[name=cur_page]');

// A post of the field with "1" (a button's click) and the new page.
async function click(page, name) {
  await Promise.all([page.waitForNavigation(), page.evaluate((n) => do_submit(n, '1'), name)]);
  await page.waitForSelector('form[name=mainform] input[name=cur_page]', { state: 'attached' });
}

// An entry of a list selection (an anchor that posts the field with the
// value, after a question where the list asks one).
const modeLink = (field, value) => `a[href^="javascript:do_submit('${field}',${value})"], ` +
  `a[href^="javascript:do_submit_cf('${field}',${value},"]`;
async function pickMode(page, field, value) {
  await Promise.all([page.waitForNavigation(), page.click(modeLink(field, value))]);
  await page.waitForSelector('form[name=mainform] input[name=cur_page]', { state: 'attached' });
}

// A select whose change posts the page.
async function choose(page, name, value) {
  await Promise.all([page.waitForNavigation(), page.selectOption(`select[name=${name}]`, value)]);
  await page.waitForSelector('form[name=mainform] input[name=cur_page]', { state: 'attached' });
}

// The entry of the door relay table (module 22) with the use code, or -1.
async function entryWithUse(srv, use) {
  for (let e = 0; e < 8; ++e)
    if ((await h.simHex(srv, `get 22 1 ${e}`)).startsWith(use))
      return e;
  return -1;
}

module.exports = [
  {
    name: 'the door page opened and posted without an edit leaves Send plain',
    run: async ({ srv, browser, assert, rig }) => {
      const page = await h.readAsAdmin(browser, rig, srv);
      await h.jump(page, 'profi_door_relay');
      await h.post(page);
      assert.doesNotMatch(await page.getAttribute(h.tool('pool_pbx_send'), 'style') || '', /blue/);
      assert.deepStrictEqual(page.errors, []);
      await page.context().close();
    },
  },
  {
    name: 'door units, virtual I/O items and scene objects are edited and reach the PBX',
    timeout: 200000,
    run: async ({ srv, browser, assert, rig }) => {
      rig.srv = srv;
      const page = await h.readAsAdmin(browser, rig, srv);
      await h.jump(page, 'profi_door_relay');
      assert.strictEqual(await curPage(page), 'profi_door_relay');

      // The sensor of port 3 (extension 12): more options show its call
      // rhythm.
      assert.strictEqual(await page.$('select[name=cfg_wt_3_0_13]'), null, 'collapsed');
      await click(page, 'door_expander_196608');
      assert.ok(await page.$('select[name=cfg_wt_3_0_13]'), 'expanded');

      // The virtual I/O relay (port 11) is unused: its mode changes without
      // a question; then it gets extension 13.
      const dialogs = [];
      page.on('dialog', (d) => { dialogs.push(d.message()); d.accept(); });
      await pickMode(page, 'cfg_wt_11_0_1', 128);
      assert.deepStrictEqual(dialogs, []);
      await page.fill('input[name=cfg_wt_11_0_2]', '13');
      await h.post(page);
      assert.strictEqual(await page.inputValue('input[name=cfg_wt_11_0_2]'), '13');
      // The sensor's mode changes only after the question.
      await pickMode(page, 'cfg_wt_3_0_1', 1);
      assert.deepStrictEqual(dialogs, ['Changing the kind of the port removes all of its numbers. Continue?']);
      assert.strictEqual(await page.$('input[name=cfg_wt_3_0_2]'), null, 'unused: no extension');

      // A zone set up from the virtual I/O page: the door page shows its
      // port, and the back button returns.
      await h.jump(page, 'profi_virtual_io');
      await click(page, 'vio_zone_0');
      assert.strictEqual(await curPage(page), 'profi_door_relay');
      assert.ok(await page.$('a[name=v]'), 'the anchor of the zone');
      await click(page, 'vio_back');
      assert.strictEqual(await curPage(page), 'profi_virtual_io');

      // The unregistered item 3 is typed as a push button input.
      await click(page, 'vio_type_3');
      await choose(page, 'cfg_69_2_3_0', String(((7 << 8) | 1) << 16));
      assert.ok(await page.$('select[name=cfg_69_8_3]'), 'a registered item has a zone');

      // Scene 0: an object added and the first removed by ajax, the page
      // not loaded again (its mark stays).
      await h.jump(page, 'eib_scenes');
      await click(page, 'eib_scene_expander_0');
      await page.evaluate(() => { window.nvSceneMark = 1; });
      await page.selectOption('select[name=eib_scene_new_0]', '60');
      await page.waitForSelector('input[name=cfg_78_0_1_11]', { timeout: 30000 });
      assert.strictEqual(await page.inputValue('select[name=eib_scene_new_0]'), '0', 'the choice is offered again');
      assert.ok(await page.$('input[name=cfg_78_0_1_12]'), 'the dimming value');
      await page.click('#ajax_eib_scene_del_0_0 a');
      await page.waitForFunction(() => !document.querySelector('input[name=cfg_78_0_0_11]'), null, { timeout: 30000 });
      assert.ok(await page.$('input[name=cfg_78_0_1_11]'), 'the dimming object moved up');
      assert.strictEqual(await page.evaluate(() => window.nvSceneMark), 1, 'no page load');

      // Actor 1 made to start scene 3: the function's change brings the
      // scene list by ajax.
      await h.jump(page, 'eib_actors');
      await page.evaluate(() => { window.nvActorMark = 1; });
      assert.strictEqual(await page.$('select[name=cfg_79_0_1_4]'), null, 'no parameter without a function');
      await page.selectOption('select[name=cfg_79_0_1_3]', '1');
      await page.waitForSelector('select[name=cfg_79_0_1_4]', { timeout: 30000 });
      await page.selectOption('select[name=cfg_79_0_1_4]', '2');
      await page.waitForFunction(() => document.querySelector('select[name=cfg_79_0_1_4]')?.value === '2', null,
                                 { timeout: 30000 });
      assert.strictEqual(await page.evaluate(() => window.nvActorMark), 1, 'no page load');

      await click(page, 'pool_pbx_send');
      await h.backFromJob(page);
      const relay = await entryWithUse(srv, '04');
      assert.ok(relay >= 0, 'a virtual I/O relay entry');
      assert.match(await h.simHex(srv, `get 22 3 ${relay}`), /^03/, 'its extension');
      assert.strictEqual(await entryWithUse(srv, '03'), -1, 'the sensor is unused');
      assert.match(await h.simHex(srv, 'get 69 2 3'), /^07/, 'the typed item');
      assert.match(await h.simHex(srv, 'get 69 1 3'), /^01/);
      assert.match(await h.simHex(srv, 'get 75 2 0'), /^0100ffff/, 'the scene refers to record 1 only');
      assert.match(await h.simHex(srv, 'get 74 0 0'), /^0100/, 'the objects are kept');
      assert.strictEqual((await h.simHex(srv, 'get 79 0 1')).slice(58, 66), '01000200', 'actor 1: function 1, scene 3');
      assert.match(await h.simHex(srv, 'get 70 0 0'), /^0000020c/, 'the relay assignment is kept');
      assert.deepStrictEqual(page.errors, []);
      await page.context().close();
    },
  },
];
