// The phone book with several numbers ("profi_phonebook2") in Chromium, on
// an nvsock in test mode whose simulated PBX plays the fixture PBX with the
// split phone book: the filter narrows the names as one types (ajax), the
// new button adds a name shown alone and a number to it, the default is set
// and, removed, passes to the first remaining number; the send writes the
// records to the PBX.
'use strict';

const { backFromJob } = require('../rig');
const { tool, simHex, jump } = require('./phonebook_helpers');

// The index texts of the shown name rows.
const shown = (page) => page.$$eval('[id^=ajax_pb2_names_][id$=_0] > span', (s) => s.map((e) => e.textContent));

async function waitShown(page, want) {
  await page.waitForFunction((w) => JSON.stringify(
    Array.from(document.querySelectorAll('[id^=ajax_pb2_names_][id$=_0] > span')).map((e) => e.textContent)) === w,
  JSON.stringify(want));
}

module.exports = [
  {
    name: 'ajax filter, a new name with a second number, the default set and removed, the send',
    run: async ({ srv, browser, assert, rig }) => {
      const page = await rig.nvcfgReadAsAdmin(rig, browser, srv);
      await jump(page, 'profi_phonebook2');
      assert.deepStrictEqual(await shown(page), ['#001', '#000', '#005', '#012', '#003']);
      const url = page.url();
      await page.type('input[name=pb_filter]', 'a?c');
      await waitShown(page, ['#001', '#003']);
      assert.strictEqual(page.url(), url, 'no page load');
      await page.click(tool('pb2_show_all'));
      await waitShown(page, ['#001', '#000', '#005', '#012', '#003']);
      assert.strictEqual(await page.inputValue('input[name=pb_filter]'), '');

      // A new name: the first free index 2, shown alone.
      await page.click(tool('pb2_add'));
      await waitShown(page, ['#002']);
      assert.strictEqual(await page.inputValue('input[name=pb_filter]'), '#002');
      const numbers = '#ajax_pb2_names_n2';
      await page.click('#ajax_pb2_names_0_4 a.flatbtn');
      await page.waitForSelector(`${numbers}_1_1 input`);
      await page.fill(`${numbers}_1_1 input`, '0777');
      await page.press(`${numbers}_1_1 input`, 'Tab');
      // Number 1 made the default: it shows the text, number 0 the button.
      assert.ok(await page.$(`${numbers}_0_2 > span.textb`));
      await page.click(`${numbers}_1_2 button`);
      await page.waitForSelector(`${numbers}_1_2 > span.textb`);
      assert.ok(await page.$(`${numbers}_0_2 button`));
      // Removing the default passes it to the first remaining number.
      await page.click(`${numbers} tr:nth-of-type(2) td:last-child button.flatbtn`);
      await page.waitForFunction((n) => !document.querySelector(`${n}_1_1`), numbers);
      await page.waitForSelector(`${numbers}_0_2 > span.textb`);

      // The number records (32/1) are written as their four bytes and the
      // closing zero; the fixture PBX holds them without it.
      await rig.sendAndReadBack(page, srv, {}, [/^32 1 /]);
      assert.ok((await simHex(srv, '31 0 2')).startsWith(Buffer.from('New entry', 'latin1').toString('hex')),
                await simHex(srv, '31 0 2'));
      assert.ok((await simHex(srv, '32 1 6')).startsWith('02001001'), 'number 6: name 2, kind 0x10, default');
      assert.ok((await simHex(srv, '32 1 7')).startsWith('ffff'), 'number 7 freed again');
      assert.deepStrictEqual(page.errors, []);
      await page.context().close();
    },
  },
];
