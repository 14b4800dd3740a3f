// Check boxes, selections (select, list, editable combo) and the model table
// view of the test application's "choice" and "model" pages in Chromium,
// and crafted posts through a plain HTTP client.
'use strict';

const form = { 'Content-Type': 'application/x-www-form-urlencoded' };
const confirmText = 'It\'s <sure> & "fine"?';

async function openPage(rig, browser, srv, link) {
  const page = await rig.newPage(browser);
  const sid = await rig.login(page, srv);
  await Promise.all([page.waitForNavigation(), page.click(`#link_${link}`)]);
  await page.waitForSelector(link === 'model' ? '#row_count' : '#val_sel_plain');
  return { page, sid };
}

const shown = (page, name) => page.textContent(`#val_${name}`);
const waitShown = (page, name, value) =>
  page.waitForFunction(([n, v]) => { const e = document.getElementById('val_' + n); return e && e.textContent === v; },
                       [name, value]);
const isAjax = (r) => r.method() === 'POST' && (r.headers()['content-type'] || '').includes('application/iajax');
const isPost = (r) => r.method() === 'POST' && !isAjax(r);
const decoded = (body) => {
  const out = {};
  for (const part of (body || '').split('&')) {
    const eq = part.indexOf('=');
    if (eq > 0) out[part.slice(0, eq)] = Buffer.from(unescape(part.slice(eq + 1).replace(/\+/g, ' ')), 'latin1').toString('latin1');
  }
  return out;
};
const latin9 = (text) => Buffer.from(text, 'latin1').toString('latin1');
const listLink = (name, label) => `table.${name} a:text-is(${JSON.stringify(label)})`;

// A page's plain post (fields as given) in a session; the reply's HTML.
async function post(rig, srv, sid, html, fields) {
  const cookie = rig.hiddenValue(html, 'post_cookie');
  const r = await rig.request(srv, 'POST', `/uitest?NVSID=${sid}`, rig.formEncode(Object.assign({ post_cookie: cookie }, fields)),
                              form);
  return r.body;
}
const valueOf = (html, name) => {
  const m = new RegExp(`<code id="val_${name}">([^<]*)</code>`).exec(html);
  return m ? m[1] : null;
};
// The names of the delete buttons in row order.
const deleteButtons = (html) => [...html.matchAll(/name="(vo\d+)" value=""><button class="pushbtn"[^>]*><img border="0" src="\/images\/delete_sm_off.gif"/g)].map((m) => m[1]);

module.exports = [
  {
    name: 'selects post their values by form, ajax and onchange; labels are escaped',
    run: async ({ srv, browser, assert, rig }) => {
      const { page } = await openPage(rig, browser, srv, 'choice');
      const labels = await page.$$eval('select[name=sel_plain] option', (os) => os.map((o) => o.textContent));
      assert.deepStrictEqual(labels, ['Alpha & Co', '<b>Beta</b>', "O'Neil", 'Delta']);
      // The hidden current value is listed; with the option 0x004 it is not.
      assert.strictEqual(await page.inputValue('select[name=sel_hidden]'), '5');
      assert.strictEqual(await page.$('select[name=sel_strict] option[value="5"]'), null);
      // A plain select goes with the next post.
      await page.selectOption('select[name=sel_plain]', '3');
      const [req] = await Promise.all([page.waitForRequest(isPost), page.waitForNavigation(),
                                       page.click('button[onclick*="\'save\'"]')]);
      assert.strictEqual(decoded(req.postData()).sel_plain, '3');
      assert.strictEqual(await shown(page, 'sel_plain'), '3');
      // Sent by ajax with the whole form and the post cookie.
      for (const [name, value] of [['sel_ajax', '2'], ['sel_live', '6']]) {
        const [ajax] = await Promise.all([page.waitForRequest(isAjax), page.selectOption(`select[name=${name}]`, value)]);
        const body = decoded(ajax.postData());
        assert.strictEqual(body[name], value, name);
        assert.strictEqual(body.ajax_o, name);
        assert.ok(body.post_cookie && body.post_cookie !== '0', 'the ajax post carries the cookie');
        await waitShown(page, name, value);
      }
      // Sent by a plain post with the select as the click.
      const [full] = await Promise.all([page.waitForRequest(isPost), page.waitForNavigation(),
                                        page.selectOption('select[name=sel_full]', '2')]);
      assert.strictEqual(decoded(full.postData()).sel_full, '2');
      assert.strictEqual(decoded(full.postData()).clicked, 'sel_full');
      assert.strictEqual(await shown(page, 'sel_full'), '2');
      // A select of texts posts the label itself.
      await page.selectOption('select[name=sel_text]', { label: '100% \u00e4\u20ac' });
      await Promise.all([page.waitForNavigation(), page.click('button[onclick*="\'save\'"]')]);
      assert.strictEqual(await shown(page, 'sel_text'), '100% \u00e4\u20ac');
      await page.selectOption('select[name=sel_text]', { label: "O'Brien & Sons" });
      await Promise.all([page.waitForNavigation(), page.click('button[onclick*="\'save\'"]')]);
      assert.strictEqual(await shown(page, 'sel_text'), "O'Brien & Sons");
      // The locked select is text.
      assert.strictEqual(await page.$('select[name=sel_locked]'), null);
      assert.deepStrictEqual(page.errors, []);
      await page.context().close();
    },
  },
  {
    name: 'list links post by form, ajax and confirmation; text labels with quotes and percent',
    run: async ({ srv, browser, assert, rig }) => {
      const { page } = await openPage(rig, browser, srv, 'choice');
      await Promise.all([page.waitForNavigation(), page.click(listLink('list_plain', "O'Neil"))]);
      assert.strictEqual(await shown(page, 'list_plain'), '3');
      // The current item is no link; an item that cannot be chosen neither.
      assert.strictEqual(await page.$(listLink('list_plain', "O'Neil")), null);
      assert.strictEqual(await page.$(listLink('list_plain', 'Gamma (fixed)')), null);
      await page.click(listLink('list_ajax', 'Delta'));
      await waitShown(page, 'list_ajax', '6');
      // Confirmation: cancel keeps the value, ok sends it.
      let dialog = page.waitForEvent('dialog');
      page.click(listLink('list_cf', '<b>Beta</b>')).catch(() => {});
      let d = await dialog;
      assert.strictEqual(d.message(), confirmText);
      await d.dismiss();
      dialog = page.waitForEvent('dialog');
      page.click(listLink('list_cf', '<b>Beta</b>')).catch(() => {});
      d = await dialog;
      await d.accept();
      await waitShown(page, 'list_cf', '2');
      assert.strictEqual(await shown(page, 'list_plain'), '3');
      dialog = page.waitForEvent('dialog');
      const nav = page.waitForNavigation();
      page.click(listLink('list_full_cf', 'Delta')).catch(() => {});
      await (await dialog).accept();
      await nav;
      assert.strictEqual(await shown(page, 'list_full_cf'), '6');
      for (const label of ["O'Brien & Sons", '<green>', '100% \u00e4\u20ac', 'a\\b "q" </script>_']) {
        await page.click(listLink('list_text', label));
        await waitShown(page, 'list_text', label);
      }
      assert.deepStrictEqual(page.errors, []);
      await page.context().close();
    },
  },
  {
    name: 'editable combos: one pop-up at a time, items and typed labels post their values',
    run: async ({ srv, browser, assert, rig }) => {
      const { page } = await openPage(rig, browser, srv, 'choice');
      const popups = () => page.$$eval('.combolist_list', (l) => l.length);
      assert.strictEqual(await popups(), 0);
      await page.click('a#edit_a');
      await page.waitForSelector('#ajax_edit_a .combolist_list');
      await page.click('a#edit_b');
      await page.waitForSelector('#ajax_edit_b .combolist_list');
      await page.waitForFunction(() => !document.querySelector('#ajax_edit_a .combolist_list'));
      assert.strictEqual(await popups(), 1);
      await page.click('#ajax_edit_b .combolist_list a:text-is("Delta")');
      await waitShown(page, 'edit_b', '6');
      await page.waitForFunction(() => !document.querySelector('.combolist_list'));
      // A typed label goes by ajax on change.
      await page.fill('input[name=edit_a]', "O'Neil");
      await page.press('input[name=edit_a]', 'Tab');
      await waitShown(page, 'edit_a', '3');
      // Without ajax: the button and the items post the page.
      await Promise.all([page.waitForNavigation(), page.click('a#edit_full')]);
      assert.ok(await page.$('#val_edit_full'));
      assert.strictEqual(await popups(), 1);
      const [req] = await Promise.all([page.waitForRequest(isPost), page.waitForNavigation(),
                                       page.click('.combolist_list a:text-is("<b>Beta</b>")')]);
      assert.strictEqual(decoded(req.postData()).edit_full, '<b>Beta</b>');
      assert.strictEqual(await shown(page, 'edit_full'), '2');
      assert.strictEqual(await popups(), 0);
      assert.deepStrictEqual(page.errors, []);
      await page.context().close();
    },
  },
  {
    name: 'check boxes post their hidden value; a cancelled confirmation puts the box back',
    run: async ({ srv, browser, assert, rig }) => {
      const { page } = await openPage(rig, browser, srv, 'choice');
      assert.strictEqual(await page.textContent('label[for=cb_cb_ajax]'), "Tom & 'Jerry' <on>");
      const [ajax] = await Promise.all([page.waitForRequest(isAjax), page.click('#cb_cb_ajax')]);
      assert.strictEqual(decoded(ajax.postData()).cb_ajax, '1');
      await waitShown(page, 'cb_ajax', '1');
      await page.click('label[for=cb_cb_ajax]');
      await waitShown(page, 'cb_ajax', '0');
      assert.strictEqual(await page.inputValue('input[name=cb_ajax]'), '0');
      const [full] = await Promise.all([page.waitForRequest(isPost), page.waitForNavigation(), page.click('#cb_cb_full')]);
      assert.strictEqual(decoded(full.postData()).cb_full, '1');
      assert.strictEqual(await shown(page, 'cb_full'), '1');
      assert.ok(await page.isChecked('#cb_cb_full'));
      // A plain box goes with the next post.
      await page.click('#cb_cb_plain');
      assert.strictEqual(await page.inputValue('input[name=cb_plain]'), '1');
      await Promise.all([page.waitForNavigation(), page.click('button[onclick*="\'save\'"]')]);
      assert.strictEqual(await shown(page, 'cb_plain'), '1');
      // Confirmation.
      let dialog = page.waitForEvent('dialog');
      page.click('#cb_cb_cf').catch(() => {});
      let d = await dialog;
      assert.strictEqual(d.message(), confirmText);
      await d.dismiss();
      assert.strictEqual(await page.isChecked('#cb_cb_cf'), false);
      assert.strictEqual(await page.inputValue('input[name=cb_cf]'), '0');
      dialog = page.waitForEvent('dialog');
      page.click('#cb_cb_cf').catch(() => {});
      await (await dialog).accept();
      await waitShown(page, 'cb_cf', '1');
      // Checked value 0: the checked box posts "1" and stores 0.
      assert.strictEqual(await page.isChecked('#cb_cb_inv'), false);
      const [inv] = await Promise.all([page.waitForRequest(isAjax), page.click('#cb_cb_inv')]);
      assert.strictEqual(decoded(inv.postData()).cb_inv, '1');
      await waitShown(page, 'cb_inv', '0');
      // The locked box is text.
      assert.strictEqual(await page.$('#cb_cb_locked'), null);
      assert.deepStrictEqual(page.errors, []);
      await page.context().close();
    },
  },
  {
    name: 'a value changed behind a select is sent again without a "selected" signal',
    run: async ({ srv, browser, assert, rig }) => {
      const { page } = await openPage(rig, browser, srv, 'choice');
      await page.click(listLink('list_twin', 'Delta'));
      await page.waitForFunction(() => document.querySelector('select[name=sel_live]')?.value === '6');
      await page.click(listLink('list_twin', "O'Neil"));
      await page.waitForFunction(() => document.querySelector('select[name=sel_live]')?.value === '3');
      assert.strictEqual(await shown(page, 'selected_count'), '');
      await Promise.all([page.waitForRequest(isAjax), page.selectOption('select[name=sel_live]', '2')]);
      await waitShown(page, 'selected_count', '1');
      assert.deepStrictEqual(page.errors, []);
      await page.context().close();
    },
  },
  {
    name: 'model view: paging, a row deleted by ajax, the new-row button gone at the maximum',
    run: async ({ srv, browser, assert, rig }) => {
      const { page } = await openPage(rig, browser, srv, 'model');
      await Promise.all([page.waitForNavigation(), page.click('button[onclick*="\'reset\'"]')]);
      const names = () => page.$$eval('#ajax_people input[type=text]', (l) => l.map((e) => e.value));
      assert.deepStrictEqual(await names(), ['Person 0', 'Person 1', 'Person 2', "O'Neil <&>", 'Person 4']);
      assert.strictEqual((await page.textContent('#ajax_mvct_pager_people td.bingosel')).trim(), '1');
      const icons = await page.$$eval('img[src$="delete_sm_off.gif"], img[src$="new_off.gif"]',
                                      (l) => l.map((i) => i.naturalWidth));
      assert.ok(icons.length > 0 && icons.every((w) => w === 11), `images load: ${icons}`);
      await page.click('#ajax_mvct_pager_people a:text-is("2")');
      await page.waitForFunction(() => document.querySelectorAll('#ajax_people input[type=text]').length === 2);
      assert.deepStrictEqual(await names(), ['Person 5', 'Person 6']);
      // Delete "Person 5" by ajax.
      const [del] = await Promise.all([page.waitForRequest(isAjax),
                                       page.click('#ajax_people tr:has(input[value="Person 5"]) button')]);
      assert.ok(decoded(del.postData()).post_cookie);
      await page.waitForFunction(() => document.getElementById('row_count')?.textContent === '6');
      await page.waitForFunction(() => document.querySelectorAll('#ajax_people input[type=text]').length === 1);
      assert.deepStrictEqual(await names(), ['Person 6']);
      // Add rows up to the maximum of 12: the button goes.
      for (let rows = 7; rows <= 12; ++rows) {
        await page.click('#ajax_people img[src$="new_off.gif"]');
        await page.waitForFunction((n) => document.getElementById('row_count')?.textContent === String(n), rows);
      }
      await page.waitForFunction(() => !document.querySelector('#ajax_people img[src$="new_off.gif"]'));
      // An edit and a check box in a cell reach the pool.
      const flag = '#ajax_people tr:has(input[value="Person 6"]) input[type=checkbox]';
      assert.strictEqual(await page.isChecked(flag), false);
      await Promise.all([page.waitForResponse((r) => isAjax(r.request())), page.click(flag)]);
      await page.fill('#ajax_people tr:has(input[value="Person 6"]) input[type=text]', 'Zo\u00eb \u20ac');
      // A plain post comes back on the same page.
      await Promise.all([page.waitForNavigation(), page.click('button[onclick*="\'save\'"]')]);
      assert.strictEqual((await page.textContent('#ajax_mvct_pager_people td.bingosel')).trim(), '2');
      await page.waitForSelector('#ajax_people input[value="Zo\u00eb \u20ac"]');
      assert.strictEqual(await page.isChecked('#ajax_people tr:has(input[value="Zo\u00eb \u20ac"]) input[type=checkbox]'),
                         true);
      assert.deepStrictEqual(page.errors, []);
      await page.context().close();
    },
  },
  {
    name: 'crafted posts outside the lists, to locked widgets and to stale rows are refused',
    run: async ({ srv, assert, rig }) => {
      const { sid, html } = await rig.loginHttp(srv);
      let page = await post(rig, srv, sid, html, { cur_page: 'top', jump_page: 'choice' });
      const cases = [
        ['sel_plain', '9', '1'],      // not in the list
        ['sel_plain', '4', '1'],      // listed but not selectable
        ['sel_plain', '5', '1'],      // hidden
        ['sel_locked', '2', '1'],     // a locked select
        ['cb_locked', '0', '1'],      // a locked check box
        ['list_plain', '99', '1'],
        ['list_ajax', '4', '1'],
        ['edit_a', 'Nobody', '1'],    // a typed label that is not listed
        ['edit_b', 'Hidden', '2'],
        ['sel_text', 'purple', 'red'],
        ['list_text', '<b>x</b>', 'red'],
        ['sel_plain', '6', '6'],      // a listed value is taken
      ];
      for (const [name, value, expected] of cases) {
        page = await post(rig, srv, sid, page, { cur_page: 'choice', [name]: value });
        assert.strictEqual(valueOf(page, name), expected, `${name}=${value}`);
      }
      // Stale rows: two sessions on the shared fixture; one deletes the first
      // row, the other's delete of its second row must not remove another.
      const a = await rig.loginHttp(srv);
      const b = await rig.loginHttp(srv);
      let pa = await post(rig, srv, a.sid, a.html, { cur_page: 'top', jump_page: 'model' });
      pa = await post(rig, srv, a.sid, pa, { cur_page: 'model', reset: '1' });
      let pb = await post(rig, srv, b.sid, b.html, { cur_page: 'top', jump_page: 'model' });
      assert.ok(pb.includes('value="Person 1"') && pb.includes('value="Person 2"'));
      pa = await post(rig, srv, a.sid, pa, { cur_page: 'model', [deleteButtons(pa)[0]]: '1' });
      assert.ok(pa.includes('<code id="row_count">6</code>'), 'the first delete goes through');
      pb = await post(rig, srv, b.sid, pb, { cur_page: 'model', [deleteButtons(pb)[1]]: '1' });
      assert.ok(pb.includes('<code id="row_count">6</code>'), 'the stale delete is refused');
      assert.ok(pb.includes('value="Person 1"') && pb.includes('value="Person 2"'), 'no other row went');
      // A page beyond the pager's pages is refused.
      pb = await post(rig, srv, b.sid, pb, { cur_page: 'model', mvct_pager_people: '5' });
      assert.ok(pb.includes('value="Person 1"'));
      // An ajax post without the page's cookie changes nothing.
      const r = await rig.request(srv, 'POST', `/uitest?NVSID=${b.sid}`,
                                  rig.formEncode({ ajax_o: deleteButtons(pb)[0], ajax_a: '1', ajax_p: '1',
                                                   [deleteButtons(pb)[0]]: '1' }),
                                  { 'Content-Type': 'application/iajax' });
      assert.strictEqual(r.body.trim(), '');
      pb = await post(rig, srv, b.sid, pb, { cur_page: 'model' });
      assert.ok(pb.includes('<code id="row_count">6</code>'));
    },
  },
];
