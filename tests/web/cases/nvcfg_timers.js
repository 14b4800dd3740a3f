// Timers, wake-up calls and holidays in Chromium on /nvcfg against the
// simulated PBX playing the modular fixture PBX: a timer group edited (a
// range over midnight, a name, a function added and removed) and a wake-up
// time reach the PBX through the send; "holiday.ics" uploaded through the
// page fills the calendar, and the downloaded file reads back in a
// calendar library with its names intact; an event left out and a name
// shortened are told by event; a name typed with letters the PBX cannot
// hold is refused as typed.
'use strict';

const fs = require('fs');
const path = require('path');
const { execFileSync } = require('child_process');
const { simHex, backFromJob, tool, sid, readAsAdmin, jump, post, clickAndLoad } = require('./nvcfg_helpers');

const hexOf = (text) => Buffer.from(text, 'latin1').toString('hex');
const curl = (url, out) => execFileSync('curl', ['-s', '-m', '10', '-w', '%{http_code}', '-o', out, url]).toString();
// The bytes from..to (inclusive) of a record's hexadecimal text.
const bytes = (hex, from, to) => hex.slice(2 * from, 2 * (to + 1));

module.exports = [
  {
    name: 'a timer group and a wake-up time edited in the page reach the PBX',
    run: async ({ srv, browser, assert, rig }) => {
      rig.srv = srv;
      const page = await readAsAdmin(browser, rig, srv);
      await jump(page, 'profi_timer');
      // Group 0 is open: its empty pair adds 22:00-06:00.
      await page.fill('input[name=cfg_42_253_0_2]', '22:00');
      await page.fill('input[name=cfg_42_254_0_2]', '06:00');
      await page.fill('input[name=cfg_42_0_0_0]', 'Nacht');
      await page.selectOption('select[name=cfg_42_0_0_3]', '1');
      await post(page);
      assert.strictEqual(await page.inputValue('input[name=cfg_42_1_0_2]'), '00:00');
      assert.strictEqual(await page.inputValue('input[name=cfg_42_2_0_2]'), '06:00');
      assert.strictEqual(await page.inputValue('input[name=cfg_42_3_0_2]'), '22:00');
      assert.strictEqual(await page.inputValue('input[name=cfg_42_255_0_2]'), '00:00');

      // A second function joins the group with its settings, then leaves.
      await clickAndLoad(page, tool('add_tmr_func'));
      await page.waitForSelector('select[name=cfg_42_0_1_3]');
      assert.strictEqual(await page.inputValue('input[name=cfg_42_255_0_2]'), '00:00');
      await clickAndLoad(page, tool('del_tmr_1'));
      assert.strictEqual(await page.$('select[name=cfg_42_0_1_3]'), null);

      await jump(page, 'profi_wakeup');
      await page.fill('input[name=cfg_50_6_1_0]', '07:30');
      await post(page);
      assert.strictEqual(await page.inputValue('input[name=cfg_50_6_1_0]'), '07:30');

      await rig.sendAndReadBack(page, srv);
      const timer = await simHex(srv, 'get 42 0 0');
      assert.ok(timer.startsWith(hexOf('Nacht')), timer);
      // Quarters 0..23 and 88..95: bytes 14-16 and 25 full.
      assert.strictEqual(bytes(timer, 14, 25), 'ffffff' + '00'.repeat(8) + 'ff', timer);
      assert.strictEqual(bytes(timer, 26, 26), '01', timer);
      const other = await simHex(srv, 'get 42 0 1');
      assert.strictEqual(bytes(other, 26, 26), '00', other);
      assert.strictEqual(bytes(other, 37, 37), '01', 'back in a group of its own: ' + other);
      // Hour 7 is bit 7 of byte 3, minute 30 bit 6 of byte 8.
      const wake = await simHex(srv, 'get 50 6 1');
      assert.strictEqual(bytes(wake, 0, 11), '01' + '0000' + '80' + '00000000' + '40' + '000000', wake);
      assert.deepStrictEqual(page.errors, []);
      await page.context().close();
    },
  },
  {
    name: 'holiday.ics uploaded fills the calendar and downloads with its names',
    run: async ({ srv, browser, assert, rig }) => {
      rig.srv = srv;
      const page = await readAsAdmin(browser, rig, srv);
      await jump(page, 'profi_holiday');
      const year = 2000 + Number(await page.inputValue('select[name=cfg_1_12_0]'));
      const file = path.join(srv.folder, 'feiertage.ics');
      fs.writeFileSync(file, ['BEGIN:VCALENDAR', 'VERSION:2.0', 'PRODID:-//test//test//EN',
                              'BEGIN:VEVENT', 'SUMMARY:Weihnachten ä€\\, Fest', `DTSTART;VALUE=DATE:${year}1224`,
                              `DTEND;VALUE=DATE:${year}1227`, 'END:VEVENT', 'END:VCALENDAR', ''].join('\r\n'));
      await clickAndLoad(page, tool('ul_cal_0'));
      await page.waitForSelector('input[name=userfile]', { state: 'attached' });
      await page.setInputFiles('input[name=userfile]', file);
      await Promise.all([page.waitForNavigation(), page.click('form[name=upload] input[type=submit]')]);
      await page.waitForSelector(tool('ics_ul_back'));
      assert.ok((await page.textContent('body')).includes('1 of 1 events imported'));
      await clickAndLoad(page, tool('ics_ul_back'));
      assert.strictEqual(await page.inputValue('input[name=cfg_73_0_0_2]'), 'Weihnachten ä€, Fest');

      const url = `${srv.base}/download?NVSID=${sid(page)}&page=profi_impexp_holiday&filename=holiday.ics` +
                  '&mimetype=text/calendar&p1=0';
      const down = path.join(srv.folder, 'holiday.ics');
      assert.strictEqual(curl(url, down), '200');
      const read = execFileSync('/usr/bin/python3', ['-c',
        'import sys, icalendar\n' +
        'cal = icalendar.Calendar.from_ical(open(sys.argv[1], "rb").read())\n' +
        'for e in cal.walk("VEVENT"):\n' +
        '    print(e.decoded("DTSTART").strftime("%Y%m%d"), e.decoded("DTEND").strftime("%Y%m%d"), e.get("SUMMARY"))\n',
        down], { timeout: 60000 }).toString();
      assert.strictEqual(read, `${year}1224 ${year}1227 Weihnachten ä€, Fest\n`);

      // An event whose date does not exist is left out, a name over 20
      // characters shortened, and one with letters beyond Latin-9 stored
      // with "?" for them: the result says so, naming the events as the
      // file has them.
      const odd = path.join(srv.folder, 'odd.ics');
      fs.writeFileSync(odd, ['BEGIN:VCALENDAR', 'VERSION:2.0', 'PRODID:-//test//test//EN',
                             'BEGIN:VEVENT', 'SUMMARY:Kein Tag', `DTSTART;VALUE=DATE:${year}0231`, 'END:VEVENT',
                             'BEGIN:VEVENT', 'SUMMARY:Tag der Deutschen Einheit', `DTSTART;VALUE=DATE:${year}1003`,
                             'END:VEVENT', 'BEGIN:VEVENT', 'SUMMARY:Łódź Ω', `DTSTART;VALUE=DATE:${year}1111`,
                             'END:VEVENT', 'END:VCALENDAR', ''].join('\r\n'));
      await clickAndLoad(page, tool('ul_cal_0'));
      await page.waitForSelector('input[name=userfile]', { state: 'attached' });
      await page.setInputFiles('input[name=userfile]', odd);
      await Promise.all([page.waitForNavigation(), page.click('form[name=upload] input[type=submit]')]);
      await page.waitForSelector(tool('ics_ul_back'));
      const told = await page.textContent('body');
      assert.ok(told.includes('2 of 3 events imported'), told);
      assert.ok(told.includes(`Event 1 (Kein Tag) was not imported: the line DTSTART;VALUE=DATE:${year}0231 holds no valid date.`),
                told);
      assert.ok(told.includes('Event 2: the name "Tag der Deutschen Einheit" was shortened to 20 characters: ' +
                              '"Tag der Deutschen Ei".'), told);
      assert.ok(told.includes('Event 3: the name "Łódź Ω" holds letters the PBX cannot hold (it holds Latin-9 letters ' +
                              'only); it was stored as "?ód? ?".'), told);
      await clickAndLoad(page, tool('ics_ul_back'));
      assert.strictEqual(await page.inputValue('input[name=cfg_73_0_1_2]'), 'Tag der Deutschen Ei');
      assert.strictEqual(await page.inputValue('input[name=cfg_73_0_2_2]'), '?ód? ?');

      await rig.sendAndReadBack(page, srv);
      const entry = await simHex(srv, 'get 73 0 0');
      assert.strictEqual(entry.slice(0, 8), '180c1a0c', entry);

      // A name typed with letters the PBX cannot hold is refused whole:
      // marked, told with the letters, echoed as typed; the PBX keeps its
      // bytes.
      const pbxBefore = await rig.pbxElements(srv);
      for (const [typed, told] of [['Łódź', /The PBX cannot hold Ł ź \(it holds Latin-9 characters only\): nothing was stored.*"Łódź"/],
                                   ['Ostern {1}', /This field does not take "\{ \}": nothing was stored.*"Ostern \{1\}"/]]) {
        await page.fill('input[name=cfg_73_0_0_2]', typed);
        await post(page);
        await page.waitForSelector('input[name=cfg_73_0_0_2].inputelementerror');
        const panel = await page.evaluate(() => Array.from(document.querySelectorAll('.error')).map((e) => e.textContent).join(' '));
        assert.match(panel.replace(/\s+/g, ' '), told, panel);
        assert.strictEqual(await page.inputValue('input[name=cfg_73_0_0_2]'), 'Weihnachten ä€, Fest', 'the stored name stays');
      }
      await rig.sendAndReadBack(page, srv);
      assert.deepStrictEqual(await rig.pbxElements(srv), pbxBefore, 'the PBX is unchanged');
      assert.deepStrictEqual(page.errors, []);
      await page.context().close();
    },
  },
];
