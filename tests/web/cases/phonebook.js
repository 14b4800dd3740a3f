// The PBX phone book on /nvcfg in Chromium against the simulated PBX
// playing the modular fixture PBX (entries 5 to 9): a letter button and the
// search choose the entries, a delete empties both fields and the post
// stores it, a filled new entry is shown alone, and a file chosen in the
// upload page's file input is imported and reaches the PBX with the send.
'use strict';

const { backFromJob, waitForValue } = require('../rig');
const { tool, hexOf, simHex, jump } = require('./phonebook_helpers');

// The entries listed (their name fields), the new-entry row's left out.
async function listed(page) {
  const ee = await page.inputValue('select[name=pb_ee]', { timeout: 15000 }).catch(() => '');
  return page.$$eval('input[name^=cfg_30_0_]', (inputs, skip) =>
    inputs.map((i) => i.name).filter((n) => n !== `cfg_30_0_${skip}`).map((n) => Number(n.slice(9))), ee);
}

async function post(page, action) {
  await Promise.all([page.waitForNavigation(), action()]);
  await page.waitForSelector('form[name=mainform] input[name=cur_page]', { state: 'attached' });
}

module.exports = [
  {
    name: 'letter button, search, delete then submit, the new entry shown alone',
    run: async ({ srv, browser, assert, rig }) => {
      const page = await rig.nvcfgReadAsAdmin(rig, browser, srv);
      await jump(page, 'profi_phonebook');
      // M: Max (8) and Maria (9).
      await post(page, () => page.click(tool('ls_77')));
      assert.deepStrictEqual(await listed(page), [8, 9]);
      assert.strictEqual(await page.inputValue('input[name=pb_searchmask]'), 'M');
      await page.fill('input[name=pb_searchmask]', 'dor');
      await post(page, () => page.press('input[name=pb_searchmask]', 'Enter'));
      assert.deepStrictEqual(await listed(page), [6]);

      // The delete link empties both fields in the browser; the post stores it.
      await page.click('[href*="cfg_30_0_6"], [onclick*="cfg_30_0_6"]');
      await waitForValue(page, 'input[name=cfg_30_0_6]', '');
      await waitForValue(page, 'input[name=cfg_30_1_6]', '');
      await post(page, () => page.click(tool('ls_42')));
      assert.deepStrictEqual(await listed(page), [5, 7, 8, 9], 'entry 6 is gone');

      // The new-entry row: entry 0 filled is shown alone, 1 offered next.
      assert.strictEqual(await page.inputValue('select[name=pb_ee]'), '0');
      await page.fill('input[name=cfg_30_0_0]', 'Zora');
      await page.fill('input[name=cfg_30_1_0]', '0309');
      await post(page, () => page.press('input[name=cfg_30_1_0]', 'Enter'));
      assert.strictEqual(await page.inputValue('input[name=pb_searchmask]'), 'Zora');
      assert.deepStrictEqual(await listed(page), [0]);
      assert.strictEqual(await page.inputValue('select[name=pb_ee]'), '1');
      assert.deepStrictEqual(page.errors, []);
      await page.context().close();
    },
  },
  {
    name: 'a file chosen in the upload field is imported and sent to the PBX',
    run: async ({ srv, browser, assert, rig }) => {
      const page = await rig.nvcfgReadAsAdmin(rig, browser, srv);
      await jump(page, 'profi_phonebook');
      await post(page, () => page.click(tool('pb_upload')));
      assert.strictEqual(await page.inputValue('input[name=cur_page]'), 'profi_impexp_pb');
      // Written by an editor in ISO-8859-15, without the index.
      const file = Buffer.from('"Jäger"\t"0401"\r\n"Özil"\t"0402"\r\n', 'latin1');
      await page.setInputFiles('form[name=upload] input[name=userfile]',
                               { name: 'book.txt', mimeType: 'text/plain', buffer: file });
      await post(page, () => page.click('form[name=upload] input[type=submit]'));
      const preview = await page.textContent('form[name=mainform]');
      assert.ok(preview.includes('Jäger') && preview.includes('Özil'), preview);
      await post(page, () => page.click('input[name=pb_imp_ok] + *'));
      await rig.sendAndReadBack(page, srv);
      // The first free entries are 0 and 1; the PBX holds its own bytes.
      assert.ok((await simHex(srv, '30 0 0')).startsWith(hexOf('J\x84ger')));
      assert.ok((await simHex(srv, '30 0 1')).startsWith(hexOf('\x99zil')));
      assert.ok((await simHex(srv, '30 1 1')).startsWith(hexOf('0402')));
      assert.deepStrictEqual(page.errors, []);
      await page.context().close();
    },
  },
];
