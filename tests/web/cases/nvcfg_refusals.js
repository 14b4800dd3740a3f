// Typed values a configuration field does not take, in Chromium on /nvcfg
// against the simulated PBX: each is typed into its page (opened through the
// menu), and the field is marked, the message panel says why (at once where
// the field is sent when it is left), and nothing reaches the PBX: after the
// send the PBX's elements of the field hold the bytes they held before. A
// value the field's own rule brings into range is marked and told, and the
// PBX holds the rule's value.
//
// The file runs on several fixture PBXs (NV_WEB_FIXTURE names the one); each
// row names the fixture whose pages have its field.
'use strict';

const { pbxElements } = require('../rig');
const h = require('./nvcfg_helpers');

const fixture = process.env.NV_WEB_FIXTURE || 'modular_pbx';

// The texts of the page's message panel.
const panel = (page) => page.evaluate(() => Array.from(document.querySelectorAll('.errorlog .error'))
  .map((e) => e.textContent).join(' | '));

// The rows: fixture, page, what brings the field (optional), the field, the
// typed text, whether the field is sent when it is left (else the page is
// posted), the message, the PBX elements that must keep their bytes (keep)
// or hold the given ones (holds), and the text the field shows afterwards.
const rows = [
  { fixture: 'modular_pbx', page: 'profi_wakeup', field: 'input[name=cfg_50_6_1_0]', typed: '25:99', leave: true,
    message: /Not a time of day/, keep: ['50 6 1'], shows: '00:00' },
  { fixture: 'modular_pbx', page: 'profi_timer', field: 'input[name=cfg_42_253_0_2]', typed: '99:99',
    message: /Not a time of day/, keep: ['42 0 0'], shows: '' },
  // A new destination of the first list: its number.
  { fixture: 'modular_pbx', page: 'profi_batch_dial', before: (page) => page.click('#ajax_bd_list_0 button >> nth=-1'),
    field: '#ajax_bd_list_0 input[type=text] >> nth=1', typed: '12ab34', leave: true, message: /a number to dial/,
    keep: [/^86 1 /], shows: '' },
  { fixture: 'modular_pbx', page: 'profi_switchbox', field: 'input[name=cfg_0_2_0_0]', typed: '12ab',
    message: /A code is up to four digits/, keep: ['0 2 0'], shows: '-' },
  { fixture: 'modular_pbx', page: 'profi_codes', field: 'input[name=cfg_1_0_0_0]', typed: '12a4',
    message: /A code is up to four digits/, keep: ['1 0 0'], shows: '****' },
  { fixture: 'modular_pbx', page: 'profi_connection_list', field: 'input[name=cfg_3_5_0_0]', typed: '12,34567',
    message: /at most 3 decimals/, keep: ['3 5 0'], shows: '0,061' },
  { fixture: 'modular_pbx', page: 'profi_connection_list', field: 'input[name=cfg_3_2_0_0]', typed: '9999999',
    message: /between 0,000 and 65,535/, keep: ['3 2 0'], shows: '0,061' },
  { fixture: 'modular_pbx', page: 'profi_costs_limit', field: 'input[name=cfg_16_1_1_0]', typed: '1,5',
    message: /whole numbers only/, keep: ['16 1 1'], shows: '-' },
  { fixture: 'modular_pbx', page: 'profi_costs_limit', field: 'input[name=cfg_16_1_2_0]', typed: '99999999999',
    message: /between 0 and 2147483647/, keep: ['16 1 2'], shows: '-' },
  // A group's extension: a text that names no extension of the list.
  { fixture: 'modular_pbx', page: 'profi_groups', field: 'input[name=cfg_28_0_1_0]', typed: 'zwei',
    message: /Not an entry of the list/, keep: ['28 0 1'], shows: '32' },
  { fixture: 'modular_pbx', page: 'profi_holiday', field: 'input[name=cfg_73_0_0_0_d_inp]', typed: '31.02.',
    leave: true, message: /Not a date/, keep: [/^73 0 /] },
  { fixture: 'lan_pbx', page: 'network_lan', field: 'input[name=cfg_57_3_0_0]', typed: '255.255.0.255', leave: true,
    message: /Not a netmask/, keep: ['57 3 0'], shows: '255.255.255.0' },
  // The module's own MAC address is shown, never a field to type in.
  { fixture: 'lan_pbx', page: 'network_lan', field: 'input[name=cfg_57_6_0_0]', shownOnly: true, keep: ['57 6 0'] },
  { fixture: 'door_pbx', page: 'eib_objects', field: 'input[name=cfg_74_0_0_5]', typed: '16/9/300', leave: true,
    message: /Not a group address/, keep: ['74 0 0'], shows: '1/2/3 (Hall)' },
  // The door unit's extension: "12ab" is no number, though it begins as
  // the sensor's extension 12.
  { fixture: 'door_pbx', page: 'profi_door_relay', field: 'input[name=cfg_wt_2_0_2]', typed: '12ab', leave: true,
    message: /Not an entry of the list/, keep: [/^22 3 /], shows: '11' },
  // The unit's rule: a time above 18 hours is its longest, 18:00:00.
  { fixture: 'door_pbx', page: 'profi_door_relay', field: 'input[name=cfg_wt_2_0_18]', typed: '25:00:00',
    message: /The largest value here is 18:00:00/, keep: [], holds: { '22 23 0': '20fd00' }, shows: '18:00:00' },
];

// The elements of the keys (a text, or a regular expression over
// "module element index") in either table.
const keysOf = (keep, ...tables) => [...new Set(tables.flatMap((t) => [...t.keys()]))]
  .filter((k) => keep.some((p) => (typeof p === 'string' ? p === k : p.test(k))));

module.exports = [
  {
    name: `values a field does not take are marked, told and never reach the PBX (${fixture})`,
    run: async ({ srv, browser, assert, rig }) => {
      const mine = rows.filter((r) => r.fixture === fixture);
      assert.ok(mine.length > 0, `no rows for ${fixture}`);
      const page = await h.readAsAdmin(browser, rig, srv);
      page.on('dialog', (d) => d.accept());
      const before = await pbxElements(srv);
      for (const r of mine) {
        const what = `${r.page}: ${r.field} "${r.typed || ''}"`;
        await h.jump(page, r.page);
        if (r.before) await r.before(page);
        const field = page.locator(r.field);
        if (r.shownOnly) {
          assert.strictEqual(await field.count(), 0, `${r.page}: ${r.field} is no field`);
          continue;
        }
        await field.fill(r.typed);
        if (r.leave) {
          // Left by its tab key: the field goes by ajax, the page stays and
          // shows the mark and the message at once.
          const url = page.url();
          await field.press('Tab');
          await page.waitForFunction((m) => new RegExp(m).test(Array.from(document.querySelectorAll('.errorlog .error'))
            .map((e) => e.textContent).join(' | ')), r.message.source);
          assert.strictEqual(page.url(), url, what);
        } else {
          await h.post(page);
        }
        await field.and(page.locator('.inputelementerror, .invalid')).waitFor();
        assert.match(await panel(page), r.message, what);
        assert.ok((await panel(page)).includes(`"${r.typed}"`), `${what}: the panel names the typed text`);
        if (r.shows !== undefined) assert.strictEqual(await field.inputValue(), r.shows, what);
      }
      await rig.sendAndReadBack(page, srv);
      const after = await pbxElements(srv);
      for (const r of mine)
        for (const key of keysOf(r.keep, before, after))
          assert.strictEqual(after.get(key), before.get(key), `${r.page}: the PBX's ${key}`);
      for (const r of mine)
        for (const [key, hex] of Object.entries(r.holds || {}))
          assert.strictEqual(after.get(key), hex, `${r.page}: the PBX's ${key}`);
      assert.deepStrictEqual(page.errors, []);
      await page.context().close();
    },
  },
];
