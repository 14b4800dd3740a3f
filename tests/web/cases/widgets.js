// Buttons, line edits, text areas, page decorations and smart text of the
// test application's "widgets" page in Chromium, and crafted posts.
'use strict';

const form = { 'Content-Type': 'application/x-www-form-urlencoded' };

async function widgetsPage(rig, browser, srv) {
  const page = await rig.newPage(browser);
  const sid = await rig.login(page, srv);
  await Promise.all([page.waitForNavigation(), page.click('#link_widgets')]);
  await page.waitForSelector('#clicks');
  return { page, sid };
}

const button = (name) => `button[onclick*="'${name}'"]`;

module.exports = [
  {
    name: 'a click posts NAME=1; access keys and ajax clicks',
    run: async ({ srv, browser, assert, rig }) => {
      const { page } = await widgetsPage(rig, browser, srv);
      const before = Number(await page.textContent('#clicks'));
      const [req] = await Promise.all([page.waitForRequest((r) => r.method() === 'POST'),
                                       page.waitForNavigation(), page.click(button('save'))]);
      assert.ok(/(^|&)save=1(&|$)/.test(req.postData()), req.postData());
      assert.strictEqual(Number(await page.textContent('#clicks')), before + 1);
      assert.strictEqual(await page.getAttribute(button('save'), 'accesskey'), 'S');
      assert.strictEqual(await page.getAttribute(button('save'), 'title'), 'ALT+S ');
      // An ajax button updates the counter without a new page.
      await page.click(button('ajaxbtn'));
      await page.waitForFunction((n) => document.getElementById('clicks').textContent === String(n), before + 2);
      assert.deepStrictEqual(page.errors, []);
      await page.context().close();
    },
  },
  {
    name: 'confirmation texts reach the dialog unchanged',
    run: async ({ srv, browser, assert, rig }) => {
      const { page } = await widgetsPage(rig, browser, srv);
      for (const text of ["It's O'Neil", 'say "hi"', 'a\\b </script>', 'M\u00fcller \u20ac']) {
        await page.fill('input[name=name]', text);
        await Promise.all([page.waitForNavigation(), page.click(button('save'))]);
        const shown = page.waitForEvent('dialog');
        page.click(button('confirm')).catch(() => {});
        const dialog = await shown;
        assert.strictEqual(dialog.message(), text);
        await dialog.dismiss();
      }
      assert.deepStrictEqual(page.errors, []);
      await page.context().close();
    },
  },
  {
    name: 'a text area keeps markup and line feeds; ajax onchange stores a line edit',
    run: async ({ srv, browser, assert, rig }) => {
      const { page, sid } = await widgetsPage(rig, browser, srv);
      const text = '<b>&amp;</b>\nsecond line';
      await page.fill('textarea[name=notes]', text);
      await Promise.all([page.waitForNavigation(), page.click(button('save'))]);
      assert.strictEqual(await page.inputValue('textarea[name=notes]'), text);
      await page.fill('input[name=live]', 'via ajax \u00e4');
      const done = page.waitForResponse((r) => (r.request().postData() || '').startsWith('ajax_o=live'));
      await page.press('input[name=live]', 'Tab');
      await done;
      await page.goto(`${srv.base}/uitest?NVSID=${sid}`);
      assert.strictEqual(await page.inputValue('input[name=live]'), 'via ajax \u00e4');
      assert.strictEqual(await page.inputValue('textarea[name=notes]'), text);
      await page.context().close();
    },
  },
  {
    name: 'allowed characters, maximum length and read-only hold for a plain post: taken whole or refused whole',
    run: async ({ srv, assert, rig }) => {
      const { sid, html } = await rig.loginHttp(srv);
      const url = `/uitest?NVSID=${sid}`;
      let r = await rig.request(srv, 'POST', url, rig.formEncode({ post_cookie: rig.hiddenValue(html, 'post_cookie'),
                                                                   cur_page: 'top', jump_page: 'widgets' }), form);
      r = await rig.request(srv, 'POST', url, rig.formEncode({
        post_cookie: rig.hiddenValue(r.body, 'post_cookie'), cur_page: 'widgets',
        dial: '12a3#9999', name: 'a name that is far too long', fixed: 'forged', offbtn: '1' }), form);
      // A text the field does not take whole is refused whole: marked, the
      // field empty as before, never filtered or cut.
      assert.ok(r.body.includes('class="inputelementerror" type="text" name="dial" size="12" maxlength="6" value=""'), 'dial');
      assert.ok(r.body.includes('class="inputelementerror" type="text" name="name" size="24" maxlength="16" value=""'), 'name');
      r = await rig.request(srv, 'POST', url, rig.formEncode({
        post_cookie: rig.hiddenValue(r.body, 'post_cookie'), cur_page: 'widgets', dial: '123#99', name: 'a short name' }), form);
      assert.ok(r.body.includes('name="dial" size="12" maxlength="6" value="123#99"'), 'dial taken');
      assert.ok(r.body.includes('name="name" size="24" maxlength="16" value="a short name"'), 'name taken');
      assert.ok(!r.body.includes('forged'));
      assert.ok(r.body.includes('<b id="clicks">0</b>'), 'the disabled button was not clicked');
    },
  },
  {
    name: 'title bar, menu and breadcrumb navigate; the message panel waits for Ok',
    run: async ({ srv, browser, assert, rig }) => {
      const { page } = await widgetsPage(rig, browser, srv);
      assert.ok(await page.$('table.title img[alt=oem]'));
      assert.strictEqual((await page.textContent('td.currentpage')).trim(), 'Widgets');
      await Promise.all([page.waitForNavigation(), page.click('a[href*="goto_forms"]')]);
      assert.strictEqual(await page.inputValue('input[name=cur_page]'), 'forms');
      await Promise.all([page.waitForNavigation(), page.click('a[href*="nav_back"]')]);
      assert.strictEqual(await page.inputValue('input[name=cur_page]'), 'widgets');
      await Promise.all([page.waitForNavigation(), page.click('a[href*="nav_forward"]')]);
      assert.strictEqual(await page.inputValue('input[name=cur_page]'), 'forms');
      await Promise.all([page.waitForNavigation(), page.click('a[href*="hb_top"]')]);
      assert.strictEqual(await page.inputValue('input[name=cur_page]'), 'top');
      await Promise.all([page.waitForNavigation(), page.click('#link_widgets')]);
      await Promise.all([page.waitForNavigation(), page.click(button('addmsg'))]);
      assert.ok((await page.textContent('body')).includes('A message to acknowledge'));
      await Promise.all([page.waitForNavigation(), page.click('button:has-text("Ok")')]);
      assert.ok(!(await page.textContent('body')).includes('A message to acknowledge'));
      const text = await page.evaluate(() => document.body.innerText);
      assert.ok(text.includes('Error calling function unknown'));
      assert.ok(await page.$('.smart b'));
      assert.ok(!/\b(ui|uitest)_[a-z_]+\b/.test(text), 'a text key is shown');
      await Promise.all([page.waitForNavigation(), page.click('a[href*="sl_forms"]')]);
      assert.strictEqual(await page.inputValue('input[name=cur_page]'), 'forms');
      assert.deepStrictEqual(page.errors, []);
      await page.context().close();
    },
  },
];
