// Least-cost routing in Chromium on /nvcfg against the simulated PBX
// playing the modular fixture PBX: a profile edited in its run table (the
// browser's own posting order) and a carrier renamed reach the PBX through
// the send with their lengths kept, again after a second post, and read back
// fresh; "export.lcr" downloaded by curl, uploaded through the page, sent and
// downloaded again is the same file; files cut short, empty or with a
// control byte are refused with their line named and leave the PBX as it
// was, one that clears carriers asks first; a user without the right "lcr"
// gets no file. The limit mode asks before it clears the limits.
'use strict';

const fs = require('fs');
const path = require('path');
const { execFileSync } = require('child_process');
const { fillLogin, pbxsim: sim, backFromJob, jump, waitForPage } = require('../rig');

const tool = (name) => `input[name=${name}] + button`;
const sid = (page) => /NVSID=(\d{32})/.exec(page.url())[1];
const hexOf = (text) => Buffer.from(text, 'latin1').toString('hex');
const curl = (url, out) => execFileSync('curl', ['-s', '-m', '10', '-w', '%{http_code}', '-o', out, url]).toString();

// An administrator's session on the LCR page, with the address of its
// export.lcr and the file downloaded by curl into the server's folder.
async function lcrPage(rig, browser, srv, name) {
  rig.srv = srv;
  const page = await rig.nvcfgReadAsAdmin(rig, browser, srv);
  await page.evaluate(() => do_submit_jump('profi_lcr'));
  await page.waitForSelector(tool('lcr_upload'));
  const url = `${srv.base}/download?NVSID=${sid(page)}&page=profi_impexp_lcr&filename=export.lcr` +
              '&mimetype=application/octet-stream';
  const file = path.join(srv.folder, name);
  if (curl(url, file) !== '200') throw new Error('export.lcr not downloaded');
  return { page, url, bytes: fs.readFileSync(file), file };
}

// Uploads a file through the LCR upload page; waits for its answer.
async function uploadLcr(page, file) {
  await page.click(tool('lcr_upload'));
  await page.waitForSelector('input[name=userfile]', { state: 'attached' });
  await page.setInputFiles('input[name=userfile]', file);
  await Promise.all([page.waitForNavigation(), page.click('form[name=upload] input[type=submit]')]);
  await page.waitForSelector(tool('lcr_ul_back'));
}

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
      const { page, url, bytes, file: first } = await lcrPage(rig, browser, srv, 'first.lcr');
      assert.ok(bytes.toString('latin1').startsWith('NV-LCR\r\nver=4\r\nCARRIER 0\r\n'), bytes.toString('latin1'));

      await uploadLcr(page, first);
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
      await uploadLcr(page, cut);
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
  {
    name: 'incomplete or bad LCR files are refused with their line and leave the PBX as it was; clearing asks first',
    run: async ({ srv, browser, assert, rig }) => {
      const { page, bytes: whole } = await lcrPage(rig, browser, srv, 'whole.lcr');
      const text = whole.toString('latin1');
      const pbxBefore = await rig.pbxElements(srv);
      const upload = async (name, bytes) => {
        const file = path.join(srv.folder, name);
        fs.writeFileSync(file, bytes, 'latin1');
        await uploadLcr(page, file);
      };
      const lineOf = (needle) => text.slice(0, text.indexOf(needle)).split('\r\n').length;
      const escape = (t) => t.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
      // A file cut before a line ends after the line above it.
      const endsBefore = (needle) => {
        const lines = text.slice(0, text.indexOf(needle)).split('\r\n');
        const last = lines[lines.length - 2].trim();
        return new RegExp(`The file ends after line ${lines.length - 1}, before it is complete: ${escape(last)}`);
      };
      const zone1 = text.indexOf('ZONE 1');
      // The second profile line (two blanks, then its digits).
      const table0 = text.indexOf('  {', text.indexOf('TABLE'));
      const secondProfile = text.indexOf('\r\n', text.indexOf('\r\n', table0) + 2) + 2;
      const name0 = text.indexOf('name=', text.indexOf('CARRIER 0'));
      // Each file, and what the refusal must say of it.
      const cases = [
        ['empty.lcr', '', /The file is empty\./],
        ['header.lcr', 'NV-LCR\r\n', /The file ends after line 1, before it is complete: NV-LCR/],
        ['carriers.lcr', text.slice(0, text.indexOf('ZONE 0')), endsBefore('ZONE 0')],
        ['zones.lcr', text.slice(0, zone1), endsBefore('ZONE 1')],
        ['notries.lcr', text.slice(0, text.indexOf('  fallbackTries=')), endsBefore('  fallbackTries=')],
        ['control.lcr', text.slice(0, zone1) + 'ZONE 1\r\n  name=x\r\n  {\r\n  03\x010\r\n' + text.slice(zone1),
         new RegExp(`Line ${lineOf('ZONE 1') + 3}: the prefix holds a control character: 03\\?0`)],
        // A profile line with a letter that is no hex digit: refused whole,
        // no later half hour moves up.
        ['profile.lcr', text.slice(0, secondProfile + 2) + 'g' + text.slice(secondProfile + 3),
         new RegExp(`Line ${text.slice(0, secondProfile).split('\r\n').length} is no profile line of at most 48 hex digits`)],
        // A carrier name in UTF-8 with letters Latin-9 lacks.
        ['utf8.lcr', Buffer.from(text.slice(0, name0) + 'name=Łódź' + text.slice(text.indexOf('\r\n', name0)), 'utf8'),
         /the name holds characters the PBX cannot hold \(it holds Latin-9 letters only\): name=Łódź/],
      ];
      for (const [name, bytes, reason] of cases) {
        await upload(name, bytes);
        assert.ok(await page.$('.error'), `${name}: refused`);
        assert.match(await page.textContent('body'), reason, name);
        await page.click(tool('lcr_ul_back'));
        await waitForPage(page, 'profi_lcr');
      }
      // A file of one carrier and an empty table clears the others: asked,
      // kept, the pool is as before.
      const carrier1 = text.indexOf('CARRIER 1');
      const table = text.indexOf('TABLE');
      const one = text.slice(0, carrier1) + text.slice(table, text.indexOf('  {', table) + 5) + text.slice(text.indexOf('  }', table));
      const poolBefore = await rig.poolElements(page, srv);
      await upload('one.lcr', one);
      assert.match(await page.textContent('body'), /The file clears \d+ carriers, \d+ zones and \d+ profiles that hold settings now\./);
      await page.click(tool('lcr_ul_back'));
      await waitForPage(page, 'profi_lcr');
      assert.deepStrictEqual(await rig.poolElements(page, srv), poolBefore, 'kept, the table is as it was');
      // Nothing to send: the PBX holds what it held.
      await rig.sendAndReadBack(page, srv);
      assert.deepStrictEqual(await rig.pbxElements(srv), pbxBefore, 'the PBX is unchanged');
      // Imported after the question, carrier 1 is gone from the PBX.
      await page.evaluate(() => do_submit_jump('profi_lcr'));
      await page.waitForSelector(tool('lcr_upload'));
      await upload('one.lcr', one);
      await Promise.all([page.waitForNavigation(), page.click(tool('lcr_ul_apply'))]);
      await page.waitForSelector('.textb');
      assert.match(await page.textContent('body'), /The LCR table was imported\./);
      await rig.sendAndReadBack(page, srv, { '60 1 1': '00' });
      assert.deepStrictEqual(page.errors, []);
      await page.context().close();
    },
  },
  {
    name: 'the limit mode asks before it clears the limits; declined, the limits stay',
    run: async ({ srv, browser, assert, rig }) => {
      rig.srv = srv;
      const page = await rig.nvcfgReadAsAdmin(rig, browser, srv);
      await jump(page, 'profi_costs_limit');
      const mode = 'select[name=cfg_3_16_0_0]';
      const limit = 'input[name=cfg_16_1_1_0]';
      await page.fill(limit, '50');
      await Promise.all([page.waitForNavigation(), page.evaluate(() => do_submit('vo_none', '1'))]);
      await page.waitForSelector(limit);
      assert.strictEqual(await page.inputValue(limit), '50');
      const old = await page.inputValue(mode);
      const other = old === '0' ? '1' : '0';
      // Declined: the select is back at its value and the post keeps the
      // limit.
      const asked = [];
      page.once('dialog', (d) => { asked.push(d.message()); d.dismiss(); });
      await page.selectOption(mode, other);
      await page.waitForFunction(([s, v]) => document.querySelector(s).value === v, [mode, old]);
      assert.deepStrictEqual(asked, ["Changing the kind of limit clears every extension's limit. Change it?"]);
      await Promise.all([page.waitForNavigation(), page.evaluate(() => do_submit('vo_none', '1'))]);
      await page.waitForSelector(limit);
      assert.strictEqual(await page.inputValue(mode), old);
      assert.strictEqual(await page.inputValue(limit), '50');
      // Accepted: the limits are cleared.
      page.once('dialog', (d) => d.accept());
      await page.selectOption(mode, other);
      await Promise.all([page.waitForNavigation(), page.evaluate(() => do_submit('vo_none', '1'))]);
      await page.waitForSelector(mode);
      assert.strictEqual(await page.inputValue(mode), other);
      assert.strictEqual(await page.inputValue(limit), '-', 'the limit is cleared');
      assert.deepStrictEqual(page.errors, []);
      await page.context().close();
    },
  },
];
