// The contact application in Chromium (the fixture switches on
// "app:contact"), against a contact.db filled with the sqlite3 tool: the
// search, delete buttons by owner and right, a contact shared for reading,
// numbers and their standard marks, a dated note, and the cached count; what
// the pages store is read back with sqlite3.
'use strict';
const path = require('path');
const { execFileSync } = require('child_process');

// The list shows (300 - 110) / 24 = 7 rows in a window this high.
const VIEWPORT = { width: 1000, height: 300 };
const ROWS = 7;

// Own (manager's), shared and others' private contacts; names with "ä", an
// apostrophe, "%" and "_". Seven contacts of "plain" fill one page of "Zz".
const SEED = `
delete from note; delete from address; delete from communication; delete from contact;
insert into contact (id, name, firstname, company, owner, permissions, lng_id) values
 (1, 'Müller', 'Anna', 'Acme', 'manager', 0, 1),
 (2, 'O''Neil', 'Bea', '', 'biller', 1, 1),
 (3, 'Secret', 'Carl', '', 'biller', 0, 1),
 (4, '100% Sale', '', 'Under_score', 'biller', 3, 1),
 (5, 'Nullmann', 'Ute', '', 'manager', 0, 1),
 (6, '1000 Sale', '', 'Underscore', 'manager', 0, 1),
 (11, 'Zz 1', '', '', 'plain', 0, 1), (12, 'Zz 2', '', '', 'plain', 0, 1), (13, 'Zz 3', '', '', 'plain', 0, 1),
 (14, 'Zz 4', '', '', 'plain', 0, 1), (15, 'Zz 5', '', '', 'plain', 0, 1), (16, 'Zz 6', '', '', 'plain', 0, 1),
 (17, 'Zz 7', '', '', 'plain', 0, 1);
insert into communication (comm_id, id, number, realnumber, type_id, kind_id, standard, powerdial, rings, pb_index) values
 (1, 1, '030 1234', '0301234', 0, 1, 1, 0, 4, -1),
 (2, 1, '0171 555', '0171555', 1, 0, 1, 0, 4, -1),
 (3, 2, '0309999', '0309999', 0, 1, 1, 0, 4, -1);
`;

// One statement (or script) through the sqlite3 tool, which waits up to
// 5 s while nvsock itself writes; its output.
function sql(srv, statements) {
  return execFileSync('sqlite3', ['-bail', '-cmd', '.timeout 5000', path.join(srv.folder, 'dbf', 'contact.db')],
                      { input: statements, timeout: 10000 }).toString('utf8').trim();
}

let seeded = false;

// A browser page on the contact list, logged in as the user.
async function openList({ srv, browser, rig }, user) {
  if (!seeded) {
    sql(srv, SEED);
    seeded = true;
  }
  const page = await rig.newPage(browser, { viewport: VIEWPORT });
  page.on('dialog', (d) => d.accept());  // the delete button's confirmation
  await page.goto(`${srv.base}/contact`);
  await rig.fillLogin(page, user, srv.password);
  await page.waitForURL(/\/contact\?NVSID=\d{32}$/);
  return page;
}

// Presses the page's button (or link) of that name; the page is posted.
async function press(page, name) {
  const button = page.locator(`[onclick*="do_submit('${name}'"], [href*="do_submit('${name}'"], ` +
                              `[href*="do_submit_cf('${name}'"]`).first();
  await Promise.all([page.waitForNavigation(), button.click()]);
}

async function search(page, text) {
  await page.fill('input[name=contact_filter]', text);
  await Promise.all([page.waitForNavigation(), page.press('input[name=contact_filter]', 'Enter')]);
}

// The names of the list's rows.
function listed(page) {
  return page.$$eval('a.linkbtn[href*="open_"]', (links) => links.map((a) => a.textContent));
}

// The names of the page's buttons that begin with the prefix.
function buttons(page, prefix) {
  return page.$$eval(`input[type=hidden][name^="${prefix}"]`, (inputs) => inputs.map((i) => i.name));
}

// Searches the list and opens the contact shown under that name.
async function findContact(page, typed, shown) {
  await search(page, typed);
  await Promise.all([page.waitForNavigation(), page.click(`a.linkbtn:text-is("${shown}")`)]);
}

// A browser page on a contact, logged in as the user.
async function openContact(ctx, user, typed, shown) {
  const page = await openList(ctx, user);
  await findContact(page, typed, shown);
  return page;
}

// Chooses a section of the contact page ("numbers", "addresses", "notes"):
// presses its tab unless the section is shown already.
async function section(page, name) {
  const tab = { numbers: 0, addresses: 1, notes: 2 }[name];
  if (!(await page.$(`input[type=hidden][name=${name}]`))) await press(page, `contact_tab_${tab}`);
  await page.waitForSelector(`input[type=hidden][name=${name}]`, { state: 'attached' });
}

// The cells' texts of the numbers table, one array a row. A number's row:
// type, kind, number, power dial, rings, description, standard mark, PBX
// phone-book entry, then its buttons.
function numberRows(page) {
  return page.$$eval('input[name=numbers] + table tr',
                     (rows) => rows.map((r) => [...r.cells].map((c) => c.textContent.trim())));
}

// Script errors of the page (the missing images of the web root aside).
function scriptErrors(page) {
  return page.errors.filter((e) => !e.startsWith('Failed to load resource'));
}

module.exports = [
  {
    name: 'the search: two letters at the start, three anywhere, accents ignored, "%", "_" and the apostrophe literal',
    run: async (ctx) => {
      const { assert } = ctx;
      const page = await openList(ctx, 'manager');
      const rows = [
        ['ll', [], ['Nullmann, Ute', 'Müller, Anna, Acme']],
        // The shared O'Neil matches no search it does not fit.
        ['ull', ['Nullmann, Ute', 'Müller, Anna, Acme'], ["O'Neil, Bea"]],
        ['üll', ['Müller, Anna, Acme', 'Nullmann, Ute'], []],
        ['MU', ['Müller, Anna, Acme'], ['Nullmann, Ute']],
        // Typed decomposed ("u" and U+0308), as the page posts it.
        ['mu\u0308l', ['Müller, Anna, Acme'], ['Nullmann, Ute']],
        ['Ac', ['Müller, Anna, Acme'], []],
        ['100%', ['100% Sale, Under_score'], ['1000 Sale, Underscore']],
        ['r_s', ['100% Sale, Under_score'], ['1000 Sale, Underscore']],
        ["O'N", ["O'Neil, Bea"], ['Nullmann, Ute']],
        // Another user's private contact never.
        ['Se', [], ['Secret, Carl']],
      ];
      for (const [typed, present, absent] of rows) {
        await search(page, typed);
        const names = await listed(page);
        for (const p of present) assert.ok(names.includes(p), `${typed}: ${p} in ${names}`);
        for (const a of absent) assert.ok(!names.includes(a), `${typed}: ${a} in ${names}`);
      }
      // A letter of the bar: "O" at the start, styled as chosen.
      await press(page, 'ls_79');
      assert.deepStrictEqual(await listed(page), ["O'Neil, Bea"]);
      assert.strictEqual(await page.getAttribute('input[name=ls_79] + button', 'class'), 'bingosel');
      assert.deepStrictEqual(scriptErrors(page), []);
      await page.context().close();
    },
  },
  {
    name: 'delete buttons only for the owner or an administrator',
    run: async (ctx) => {
      const { srv, assert } = ctx;
      const rows = [
        ['manager', 'Sale', ['del_6'], ['del_4']],
        ['manager', "O'N", [], ['del_2']],
        [srv.user, 'Sale', ['del_4', 'del_6'], []],
        [srv.user, 'Se', ['del_3'], []],
      ];
      const pages = {};
      for (const [user, typed, present, absent] of rows) {
        pages[user] = pages[user] || await openList(ctx, user);
        await search(pages[user], typed);
        const names = await buttons(pages[user], 'del_');
        for (const p of present) assert.ok(names.includes(p), `${user} ${typed}: ${p} in ${names}`);
        for (const a of absent) assert.ok(!names.includes(a), `${user} ${typed}: ${a} in ${names}`);
      }
      for (const page of Object.values(pages)) await page.context().close();
    },
  },
  {
    name: 'a contact shared for reading shows no edit buttons, one shared for changing does',
    run: async (ctx) => {
      const { assert } = ctx;
      const editing = ['edit_contact', 'add_comm', 'comm_edit_', 'comm_delete_', 'add_address', 'add_note'];
      const page = await openContact(ctx, 'manager', "O'N", "O'Neil, Bea");
      await section(page, 'numbers');
      assert.ok((await buttons(page, 'dial_')).includes('dial_3'));
      for (const prefix of editing) assert.deepStrictEqual(await buttons(page, prefix), [], prefix);
      await press(page, 'hb_top');
      await findContact(page, '100%', '100% Sale, Under_score');
      assert.deepStrictEqual(await buttons(page, 'edit_contact'), ['edit_contact']);
      assert.deepStrictEqual(await buttons(page, 'add_comm'), ['add_comm']);
      await page.context().close();
    },
  },
  {
    name: 'web addresses are stored as type 3; a ticked standard mark follows the rule',
    run: async (ctx) => {
      const { srv, assert } = ctx;
      const page = await openContact(ctx, 'manager', 'Mü', 'Müller, Anna, Acme');
      await section(page, 'numbers');
      for (const number of ['www.example.org', 'https://example.com/x']) {
        await press(page, 'add_comm');
        await page.fill('input[name=m_number]', number);
        await press(page, 'comm_ok');
      }
      assert.strictEqual(sql(srv, "select number, type_id from communication where id = 1 and type_id = 3 order by number;"),
                         'https://example.com/x|3\nwww.example.org|3');
      assert.strictEqual(await page.getAttribute('a[href="http://www.example.org"]', 'rel'), 'noreferrer');
      assert.strictEqual(await page.getAttribute('a[href="https://example.com/x"]', 'rel'), 'noreferrer');
      // A ticked standard mark: stored for the first private phone (the box
      // follows the kind chosen); a business phone beside the standard one
      // offers none.
      for (const [number, kind] of [['030 888', '0'], ['030 777', '1']]) {
        await press(page, 'add_comm');
        assert.strictEqual(await page.locator('#cb_m_standard').count(), 0, number);
        await page.fill('input[name=m_number]', number);
        if (kind === '0') {
          await Promise.all([page.waitForNavigation(), page.selectOption('select[name=m_kind]', kind)]);
          await page.check('#cb_m_standard');
        } else {
          assert.strictEqual(await page.$('#cb_m_standard'), null, number);
        }
        await press(page, 'comm_ok');
      }
      assert.strictEqual(sql(srv, "select number, standard from communication where number like '030 _%' order by number;"),
                         '030 1234|1\n030 777|0\n030 888|1');
      // Cells of a number row: type, kind, number, power dial, rings, description, standard, ...
      const marks = Object.fromEntries((await numberRows(page)).map((cells) => [cells[2], cells[6]]));
      assert.deepStrictEqual([marks['030 1234'], marks['030 777'], marks['030 888'], marks['0171 555'],
                              marks['www.example.org']], ['x', '', 'x', 'x', '']);
      assert.deepStrictEqual(scriptErrors(page), []);
      await page.context().close();
    },
  },
  {
    name: 'a note dated 2025 keeps its date through an edit of its text',
    run: async (ctx) => {
      const { srv, assert } = ctx;
      const page = await openContact(ctx, 'manager', 'Nu', 'Nullmann, Ute');
      await section(page, 'notes');
      await press(page, 'add_note');
      await page.fill('input[name=n_title]', 'Call');
      await page.fill('input[name=n_date_d_inp]', '4.3.2025');
      await page.press('input[name=n_date_d_inp]', 'Tab');
      await page.fill('textarea[name=n_text]', 'first');
      await press(page, 'note_ok');
      // Stored as two-digit year, month and day, the form /rpc and SOAP write.
      assert.strictEqual(sql(srv, "select date, note from note where id = 5;"), '25-03-04|first');
      const id = sql(srv, 'select note_id from note where id = 5;');
      await section(page, 'notes');
      await press(page, `note_edit_${id}`);
      assert.match(await page.inputValue('input[name=n_date_d_inp]'), /^0?4\.0?3\.2025$/);
      await page.fill('textarea[name=n_text]', 'second\nline');
      await press(page, 'note_ok');
      // (The browser posts the line break as CR LF.)
      assert.strictEqual(sql(srv, "select date, replace(replace(note, char(13), ''), char(10), '/') from note where id = 5;"),
                         '25-03-04|second/line');
      // The line break shows in the page.
      await section(page, 'notes');
      // (innerText keeps a rendered line break and folds a collapsed one into a blank.)
      assert.strictEqual(await page.locator('span', { hasText: 'second' }).last().innerText(), 'second\nline');
      await page.context().close();
    },
  },
  {
    name: 'the count follows adds and deletes; a typed "ä" is stored as UTF-8',
    run: async (ctx) => {
      const { srv, assert } = ctx;
      const page = await openList(ctx, srv.user);
      await search(page, 'Zz');
      assert.strictEqual((await listed(page)).length, ROWS);
      assert.deepStrictEqual(await buttons(page, 'page_down'), []);
      await press(page, 'add_contact');
      await page.fill('input[name=new_name]', 'Zz Bär');
      await press(page, 'new_ok');
      assert.strictEqual(sql(srv, "select hex(name), owner from contact where name like 'Zz B%';"), '5A7A2042C3A472|webtest');
      await press(page, 'hb_top');
      assert.deepStrictEqual(await buttons(page, 'page_down'), ['page_down']);
      await press(page, 'page_down');
      assert.deepStrictEqual(await listed(page), ['Zz Bär']);
      await press(page, 'page_up');
      await press(page, 'del_11');
      assert.strictEqual(sql(srv, 'select count(*) from contact where id = 11;'), '0');
      assert.strictEqual((await listed(page)).length, ROWS);
      assert.deepStrictEqual(await buttons(page, 'page_down'), []);
      await page.context().close();
    },
  },
  {
    name: 'a name beyond Latin-9 is shown, searched for and posted back whole',
    run: async (ctx) => {
      const { srv, assert } = ctx;
      const name = 'Łukasz Żółć – Ελένη';
      const hex = Buffer.from(name, 'utf8').toString('hex').toUpperCase();
      const page = await openList(ctx, 'manager');
      sql(srv, `insert into contact (id, name, firstname, owner, permissions, lng_id) values (30, '${name}', 'Ann', 'manager', 0, 1);`);
      // Typed into the search in the browser, found and opened.
      await findContact(page, 'Ελένη', `${name}, Ann`);
      assert.ok((await page.textContent('.contacttitle')).includes(name));
      // Posted back by the edit form: what was shown, and a new first name
      // with characters Latin-9 lacks, each stored as its UTF-8.
      await press(page, 'edit_contact');
      assert.strictEqual(await page.inputValue('input[name=c_name]'), name);
      await page.fill('input[name=c_firstname]', 'Ęwa – €');
      await press(page, 'contact_ok');
      assert.strictEqual(sql(srv, 'select hex(name), firstname from contact where id = 30;'), `${hex}|Ęwa – €`);
      assert.ok((await page.textContent('.contacttitle')).includes('Ęwa – €'));
      assert.deepStrictEqual(scriptErrors(page), []);
      await page.context().close();
    },
  },
];
