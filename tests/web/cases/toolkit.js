// The web toolkit core in Chromium: a page of the test application renders
// without console errors, its table layout has the expected DOM, ajax
// updates carry tricky texts unchanged, the poll runs every 5 s, and
// crafted posts to disabled or invisible widgets change nothing.
'use strict';

const tricky = ['a "quoted" text', "it's O'Neil", 'back\\slash \\n', 'two\nlines\r\nend', '</script><b>x</b>',
                '\u00e4\u20ac & &amp; <', ''];

// The DOM of an element as a small tree of tags, attributes and texts.
function domTree(selector) {
  const walk = (n) => {
    if (n.nodeType === 3) return n.textContent.trim() ? { text: n.textContent.trim() } : null;
    if (n.nodeType !== 1) return null;
    const attrs = {};
    for (const a of n.attributes) attrs[a.name] = a.value;
    return { tag: n.tagName.toLowerCase(), attrs, children: [...n.childNodes].map(walk).filter(Boolean) };
  };
  return walk(document.querySelector(selector));
}

module.exports = [
  {
    name: 'page renders without console errors and with its table layout',
    run: async ({ srv, browser, assert, rig }) => {
      const page = await rig.newPage(browser);
      await rig.login(page, srv);
      const tree = await page.evaluate(domTree, 'fieldset table');
      const cells = tree.children[0].children.map((tr) => tr.children.map((td) => td.attrs));
      assert.deepStrictEqual(cells[0], [{ valign: 'middle', align: 'center', colspan: '3', class: 'head', width: '100%' }]);
      assert.strictEqual(cells[1].length, 3);
      assert.deepStrictEqual(cells[1][0], { class: 'emptycell', valign: 'top', align: 'left' });
      assert.strictEqual((await page.textContent('fieldset table tr:nth-child(2) td:nth-child(2)')).trim(), '\u00e4\u20ac <&>');
      assert.strictEqual(await page.textContent('fieldset legend'), 'Overview');
      // No element self-closed: the fieldset holds the table, the form the inputs.
      assert.ok(await page.$('form[name=mainform] fieldset table'));
      const names = await page.$$eval('form[name=mainform] > input[type=hidden]', (l) => l.map((e) => e.name));
      assert.deepStrictEqual(names.slice(0, 10), ['jump_page', 'scroll_x', 'scroll_y', 'page_height', 'page_width',
                                                  'post_cookie', 'sim_ajax', 'clicked', 'cur_page', 'dummy']);
      const text = await page.evaluate(() => document.body.innerText);
      assert.ok(!/\b(ui|uitest)_[a-z_]+\b/.test(text), 'a text key is shown: ' + text);
      assert.deepStrictEqual(page.errors, []);
      await page.context().close();
    },
  },
  {
    name: 'ajax updates carry tricky texts unchanged',
    run: async ({ srv, browser, assert, rig }) => {
      const page = await rig.newPage(browser);
      await rig.login(page, srv);
      for (const t of tricky) {
        await page.evaluate((v) => nv_ajax_rpc('echo', v, ''), t);
        try {
          await page.waitForFunction((v) => document.getElementById('echo_text') &&
                                             document.getElementById('echo_text').textContent === v.replace(/\r\n?/g, '\n'), t);
        } catch (e) {
          throw new Error(`${JSON.stringify(t)} came back as ${JSON.stringify(await page.textContent('#echo_text'))}`);
        }
      }
      await page.waitForFunction(() => nv_ajax_pending() === 0);
      // Finished requests leave the table: many requests leave nothing behind.
      for (let k = 0; k < 20; ++k) await page.evaluate((n) => nv_ajax_rpc('echo', 'n' + n, ''), k);
      // Replies may arrive in any order: the last one shown is one of them.
      await page.waitForFunction(() => nv_ajax_pending() === 0);
      assert.match(await page.textContent('#echo_text'), /^n\d+$/);
      assert.deepStrictEqual(page.errors, []);
      await page.context().close();
    },
  },
  {
    name: 'the ajax poll runs every 5 seconds',
    run: async ({ srv, browser, assert, rig }) => {
      const page = await rig.newPage(browser);
      const sid = await rig.login(page, srv);
      // The fake clock stands still: only runFor moves it.
      await page.clock.install();
      await page.clock.pauseAt(Date.now() + 1000);
      let polls = 0;
      page.on('request', (r) => { if ((r.postData() || '').startsWith('ajax_o=timer')) polls++; });
      await page.goto(`${srv.base}/uitest?NVSID=${sid}`);
      await page.waitForSelector('#polls');
      await page.clock.runFor(4900);
      assert.strictEqual(polls, 0);
      await page.clock.runFor(200);
      await page.waitForFunction(() => document.getElementById('polls').textContent !== '0');
      assert.strictEqual(polls, 1);
      await page.clock.runFor(5000);
      await page.waitForFunction(() => Number(document.getElementById('polls').textContent) >= 2);
      assert.strictEqual(polls, 2);
      assert.deepStrictEqual(page.errors, []);
      await page.context().close();
    },
  },
  {
    name: 'crafted posts to disabled and invisible widgets are ignored',
    run: async ({ srv, assert, rig }) => {
      const { sid, html } = await rig.loginHttp(srv);
      const cookie = rig.hiddenValue(html, 'post_cookie');
      assert.ok(/^\d+$/.test(cookie), 'post cookie: ' + cookie);
      const r = await rig.request(srv, 'POST', `/uitest?NVSID=${sid}`,
        rig.formEncode({ post_cookie: cookie, cur_page: 'top', secret: 'HACK1', locked: 'HACK2', echo: 'fine' }),
        { 'Content-Type': 'application/x-www-form-urlencoded' });
      assert.strictEqual(r.status, 200);
      assert.ok(!r.body.includes('HACK'), 'a disabled or invisible widget took a value');
      assert.ok(r.body.includes('<div id="echo_text">fine</div>'), 'the visible widget took its value');
    },
  },
];
