// The network pages in Chromium on /nvcfg against the simulated PBX playing
// the fixture PBX with a LAN/SIP module in slot 2 (module 57): the wireless
// and DHCP rows follow their switches, a changed LAN address and SIP
// number reach the PBX through the job while the stored password stays,
// SIP switched off keeps the accounts' values, no page source
// holds the fixture's key or password, and the LAN module service starts
// its PBX action (71).
'use strict';

const h = require('./nvcfg_helpers');

const { clickAndLoad } = h;
const secrets = ['wlanKey123', 's1pSecret'];
const hex = (text) => Buffer.from(text, 'latin1').toString('hex');

async function noSecret(page, assert, where) {
  const html = await page.content();
  for (const s of secrets)
    assert.ok(!html.includes(s), `${where} holds ${s}`);
}

async function send(page) {
  page.once('dialog', (d) => d.accept());
  await page.click(h.tool('pool_pbx_send'));
  await h.backFromJob(page);
}

module.exports = [
  {
    name: 'LAN and SIP settings follow their switches, reach the PBX and never show a secret',
    timeout: 180000,
    run: async ({ srv, browser, assert, rig }) => {
      rig.srv = srv;
      const page = await h.readAsAdmin(browser, rig, srv);
      await h.jump(page, 'network_lan');
      await noSecret(page, assert, 'the LAN page');
      assert.strictEqual(await page.inputValue('input[name=cfg_57_65_0_0]'), '****', 'the key as a placeholder');
      assert.ok(await page.$('input[name=cfg_57_61_0_0]'), 'the SSID while the wireless LAN is on');
      await clickAndLoad(page, '#cb_cfg_57_60_0_0');
      assert.strictEqual(await page.$('input[name=cfg_57_61_0_0]'), null, 'no SSID once it is off');
      assert.strictEqual(await page.$('input[name=cfg_57_8_0_0]'), null, 'no DHCP range while the server is off');
      await clickAndLoad(page, '#cb_cfg_57_7_0_0');
      assert.ok(await page.$('input[name=cfg_57_8_0_0]'), 'the DHCP range with the server on');
      await page.fill('input[name=cfg_57_2_0_0]', '10.0.0.7');
      await h.post(page);
      assert.strictEqual(await page.inputValue('input[name=cfg_57_2_0_0]'), '10.0.0.7');

      await h.jump(page, 'network_sip');
      await noSecret(page, assert, 'the SIP page');
      assert.strictEqual(await page.inputValue('input[name=cfg_57_37_0_0]'), '****');
      await page.fill('input[name=cfg_57_35_0_0]', '0309876');
      await h.post(page);
      await send(page);
      assert.match(await h.simHex(srv, 'get 57 2 0'), new RegExp(`^01${hex('10.0.0.7')}`), 'the LAN address');
      assert.match(await h.simHex(srv, 'get 57 35 0'), new RegExp(`^01${hex('0309876')}`), 'the SIP number');
      assert.match(await h.simHex(srv, 'get 57 37 0'), new RegExp(`^01${hex('s1pSecret')}`),
                   'the placeholder left the password as it was');

      // SIP off: the accounts are shown disabled with their values.
      await clickAndLoad(page, '#cb_cfg_57_56_0_0');
      assert.ok(await page.$('input[name=cfg_57_35_0_0][disabled]'));
      assert.strictEqual(await page.inputValue('input[name=cfg_57_35_0_0]'), '0309876');
      assert.strictEqual(await page.$('input[name=cfg_57_42_0_0]'), null, 'no status rows while SIP is off');

      assert.deepStrictEqual(page.errors, []);
      await page.context().close();
    },
  },
  {
    name: 'the LAN module service button starts the PBX action through the job',
    timeout: 120000,
    run: async ({ srv, browser, assert, rig }) => {
      rig.srv = srv;
      const page = await h.readAsAdmin(browser, rig, srv);
      await h.jump(page, 'profi_service_lan_module');
      await h.sim(srv, 'clear log');
      await page.click(h.tool('lan_module_service'));
      await h.backFromJob(page);
      assert.match(await h.sim(srv, 'log'), /op=47 /, 'the PBX action request (71)');
      assert.deepStrictEqual(page.errors, []);
      await page.context().close();
    },
  },
];
