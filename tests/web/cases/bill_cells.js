// What a user of /bill meets first, in Chromium against an nvsock of its own
// (its contact.db and bill.db filled with the sqlite3 tool): a contact's
// name in the list and the number filter box stands apart from the number;
// every filter box has its title while empty; the window title names the
// user; a picked user stands out in the user box; the print's column choice
// is check boxes; a user without the right "bill" sees the refusal alone.
'use strict';
const { execFileSync } = require('child_process');
const path = require('path');

function sqlite(srv, db, sql) {
  return execFileSync('sqlite3', ['-bail', '-cmd', '.timeout 5000', path.join(srv.folder, 'dbf', db)], { input: sql, encoding: 'utf8', timeout: 10000 });
}

async function open(rig, browser, srv, user) {
  const page = await rig.newPage(browser, { viewport: { width: 1280, height: 800 } });
  await page.goto(`${srv.base}/bill`);
  await rig.fillLogin(page, user, srv.password);
  await page.waitForURL(/\/bill\?NVSID=\d{32}$/);
  return page;
}

async function press(page, name) {
  const link = page.locator(`[href*="('${name}',"], [onclick*="('${name}',"]`).first();
  await Promise.all([page.waitForNavigation(), link.evaluate((e) => e.click())]);
}

// A grid of the page by its name (the hidden field before its table).
function grid(name) { return `input[type=hidden][name="${name}"] + table`; }

// The texts of the filter tab's box titles.
async function boxTitles(page) {
  return page.$$eval('input[type=hidden][name$="_box"] + table > tbody > tr:first-child > td.vistableheader',
    (l) => l.map((td) => td.textContent.trim()));
}

module.exports = [
  {
    name: 'a contact\'s name stands apart from the number, in the list and in the number filter box',
    run: async ({ srv, browser, assert, rig }) => {
      sqlite(srv, 'contact.db', `
        delete from communication; delete from contact;
        insert into contact (id, name, firstname, company, owner, permissions, lng_id) values (1, 'Mueller', 'Anna', '', 'webtest', 3, 1);
        insert into communication (comm_id, id, number, realnumber, type_id, kind_id, standard, powerdial, rings, pb_index)
          values (1, 1, '0301234567', '0301234567', 0, 1, 1, 0, 4, -1);`);
      sqlite(srv, 'bill.db', `
        delete from stdbill; delete from filter;
        insert into stdbill (id, "time", number, "user", oldflag) values
          (1, '2006-01-10 10:00:00', '0301234567', 21, 1), (2, '2006-01-11 10:00:00', '0309999999', 21, 1);`);
      const page = await open(rig, browser, srv, srv.user);
      // Before any filter exists every box of the tab has its title.
      const titles = await boxTitles(page);
      for (const t of ['Direction', 'Time', 'Number', 'Line', 'User'])
        assert.ok(titles.includes(t), `${t} in ${titles}`);
      assert.strictEqual(await page.title(), `Bill - ${srv.user}`);
      const cell = (name) => page.locator(`[onclick*="('${name}',"], [href*="('${name}',"]`).first().textContent();
      const named = (await cell('r0_number')).trim();
      assert.match(named, /^Mueller, Anna \([^()]+, [^()]+\)$/);
      assert.strictEqual((await cell('r1_number')).trim(), '0309999999');
      // The number's filter shows the same text in its box.
      await press(page, 'r0_number');
      assert.strictEqual(sqlite(srv, 'bill.db', 'select p1 from filter where type = 4;').trim(), '0301234567');
      const box = await page.$$eval(`${grid('vh_filter_number_box')} td`, (l) => l.map((td) => td.textContent.trim()));
      assert.ok(box.includes(named), box.join('|'));
      // A picked user of the user box stands out from the others.
      await Promise.all([page.waitForNavigation(), page.locator('.multilist a.tabunsel').first().click()]);
      const looks = await page.$$eval('.multilist a', (l) => l.map((a) => [a.className, getComputedStyle(a).backgroundColor]));
      const picked = looks.filter(([c]) => c === 'tabsel'), others = looks.filter(([c]) => c === 'tabunsel');
      assert.strictEqual(picked.length, 1, JSON.stringify(looks));
      assert.ok(others.length > 0 && others.every(([, bg]) => bg !== picked[0][1]), JSON.stringify(looks));
      await press(page, 'flt_user_none');
      // Without the contact names the number stands alone.
      await press(page, 'menu_use_pb');
      assert.strictEqual((await cell('r0_number')).trim(), '0301234567');
      assert.deepStrictEqual(page.errors.filter((e) => !e.startsWith('Failed to load resource')), []);
      await page.context().close();
    },
  },
  {
    name: 'the print\'s column choice is check boxes that store the shared setting',
    run: async ({ srv, browser, assert, rig }) => {
      const page = await open(rig, browser, srv, srv.user);
      await press(page, 'menu_print');
      const boxes = page.locator(`${grid('print_columns')} input[type=checkbox]`);
      assert.ok(await boxes.count() >= 7);
      assert.ok(!(await page.content()).includes('[x]'));
      assert.ok(await boxes.first().isChecked());
      const label = await page.$eval(`${grid('print_columns')} label`, (l) => l.textContent.trim());
      assert.strictEqual(label, 'Time');
      await Promise.all([page.waitForNavigation(), boxes.first().click()]);
      assert.ok(!(await page.locator(`${grid('print_columns')} input[type=checkbox]`).first().isChecked()));
      const fs = require('fs');
      assert.match(fs.readFileSync(path.join(srv.folder, 'nvsock.ini'), 'latin1'), /bill_print_dbf_time=0/);
      await Promise.all([page.waitForNavigation(), page.locator(`${grid('print_columns')} input[type=checkbox]`).first().click()]);
      assert.match(fs.readFileSync(path.join(srv.folder, 'nvsock.ini'), 'latin1'), /bill_print_dbf_time=1/);
      await page.context().close();
      // A user who is not an administrator sees the choice as the toolkit
      // shows a disabled check box (its label and mark), with nothing to post.
      const clerk = await open(rig, browser, srv, 'biller');
      await press(clerk, 'menu_print');
      assert.strictEqual(await clerk.locator(`${grid('print_columns')} input`).count(), 0);
      assert.match(await clerk.locator(grid('print_columns')).textContent(), /Time\s+X/);
      await clerk.context().close();
    },
  },
  {
    name: 'a user without the right "bill" sees the refusal alone',
    run: async ({ srv, browser, assert, rig }) => {
      const page = await open(rig, browser, srv, 'plain');
      const html = await page.content();
      assert.ok(html.includes('You have no right to see call charges.'));
      for (const gone of ['menu_read_pbx', 'menu_print', 'menu_export', 'view_mode_0', 'disable_all', 'open_help_window'])
        assert.ok(!html.includes(gone), gone);
      assert.strictEqual(await page.title(), 'Bill - plain');
      await page.context().close();
    },
  },
];
