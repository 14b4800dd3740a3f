// The request cycle in Chromium and with plain requests: login redirects,
// sessions, the character set, posted texts, stale posts, refused jumps
// and uploads.
'use strict';
const fs = require('fs');
const path = require('path');

const form = { 'Content-Type': 'application/x-www-form-urlencoded' };

module.exports = [
  {
    name: 'no session and an unknown session id lead to the login',
    run: async ({ srv, assert, rig }) => {
      for (const url of ['/uitest', '/uitest?NVSID=12345678901234567890123456789012', '/uitest?NVSID=']) {
        const r = await rig.request(srv, 'GET', url);
        assert.strictEqual(r.status, 200);
        assert.ok(r.body.includes('onload="auto_submit(500)"'), url);
        assert.ok(r.body.includes('action="/uilogin"'), url);
        assert.ok(r.body.includes('name="return" value="/uitest"'), url);
        assert.match(r.headers['content-type'], /charset=iso-8859-15/i);
        assert.strictEqual(r.headers['pragma'], 'no-cache');
      }
      // A return target outside the registered applications goes to /menu.
      const r = await rig.request(srv, 'POST', '/uilogin', 'return=http%3A%2F%2Fevil.example%2F', form);
      assert.ok(r.body.includes('action="/menu"'));
    },
  },
  {
    name: 'wrong password, then login and redirect in the browser',
    run: async ({ srv, browser, assert, rig }) => {
      const page = await rig.newPage(browser);
      await page.goto(`${srv.base}/uitest`);
      await page.waitForSelector('#user');
      await page.fill('#user', srv.user);
      await page.fill('#pwd', 'wrong' + srv.password);
      await Promise.all([page.waitForNavigation(), page.click('#login')]);
      await page.waitForSelector('#user');  // back at the login form
      assert.strictEqual(await page.$('form[name=mainform] input[name=cur_page]'), null);
      await page.fill('#user', srv.user);
      await page.fill('#pwd', srv.password);
      await Promise.all([page.waitForNavigation(), page.click('#login')]);
      await page.waitForSelector('form[name=mainform] input[name=cur_page]', { state: 'attached' });
      assert.strictEqual(await page.evaluate(() => document.characterSet), 'ISO-8859-15');
      assert.strictEqual(await page.title(), 'Toolkit test');
      // Chromium is browser kind 1: the hidden default submit is a submit button.
      assert.ok(await page.$('div[style*="visibility"] input[type=submit]'));
      assert.deepStrictEqual(page.errors, []);
      await page.context().close();
    },
  },
  {
    name: 'a posted text with umlaut, euro sign and apostrophe comes back',
    run: async ({ srv, browser, assert, rig }) => {
      const page = await rig.newPage(browser);
      await rig.login(page, srv);
      await Promise.all([page.waitForNavigation(), page.click('#link_forms')]);
      await page.waitForSelector('input[name=text]');
      for (const [typed, shown] of [['\u00e4\u20ac\'"<b>&amp;', '\u00e4\u20ac\'"<b>&amp;'], ['\u03a9 and \u00a4', '? and ?']]) {
        await page.fill('input[name=text]', typed);
        await Promise.all([page.waitForNavigation(), page.click('#save')]);
        assert.strictEqual(await page.textContent('#shown_text'), shown);
        assert.strictEqual(await page.inputValue('input[name=text]'), shown);
      }
      const text = await page.textContent('body');
      assert.ok(!/\b(ui|uitest)_[a-z_]+\b/.test(text), 'a text key is shown');
      assert.deepStrictEqual(page.errors, []);
      await page.context().close();
    },
  },
  {
    name: 'nv_escape posts Latin-9 bytes',
    run: async ({ srv, browser, assert, rig }) => {
      const page = await rig.newPage(browser);
      await rig.login(page, srv);
      assert.strictEqual(await page.evaluate(() => nv_escape('\u00e4\u20ac\' &+\u0160\u03a9')), '%E4%A4%27%20%26%2B%A6%3F');
      await page.context().close();
    },
  },
  {
    name: 'a stale second post and a refused jump are not dispatched',
    run: async ({ srv, assert, rig }) => {
      const { sid, html } = await rig.loginHttp(srv);
      const url = `/uitest?NVSID=${sid}`;
      let r = await rig.request(srv, 'POST', url,
        rig.formEncode({ post_cookie: rig.hiddenValue(html, 'post_cookie'), cur_page: 'top', jump_page: 'forms' }), form);
      const cookie = rig.hiddenValue(r.body, 'post_cookie');
      assert.strictEqual(rig.hiddenValue(r.body, 'cur_page'), 'forms');
      r = await rig.request(srv, 'POST', url, rig.formEncode({ post_cookie: cookie, cur_page: 'forms', text: 'first' }), form);
      assert.ok(r.body.includes('<span class="shown">first</span>'));
      const next = rig.hiddenValue(r.body, 'post_cookie');
      assert.notStrictEqual(next, cookie);
      // The same page posted again: refused and logged.
      r = await rig.request(srv, 'POST', url, rig.formEncode({ post_cookie: cookie, cur_page: 'forms', text: 'second' }), form);
      assert.ok(r.body.includes('<span class="shown">first</span>'));
      // A jump to an unknown page: the posted values are not dispatched.
      const c3 = rig.hiddenValue(r.body, 'post_cookie');
      r = await rig.request(srv, 'POST', url,
        rig.formEncode({ post_cookie: c3, cur_page: 'forms', jump_page: 'nosuchpage', text: 'third' }), form);
      assert.strictEqual(rig.hiddenValue(r.body, 'cur_page'), 'forms');
      assert.ok(r.body.includes('<span class="shown">first</span>'));
      assert.ok(r.body.includes('<br><br>'), 'spacing of an invalid post');
      // An ajax post without the page's cookie changes nothing.
      r = await rig.request(srv, 'POST', url, 'ajax_o=echo&ajax_a=forged&ajax_c=', { 'Content-Type': 'application/iajax' });
      assert.ok(!r.body.includes('forged'));
    },
  },
  {
    name: 'a binary upload arrives byte for byte under its base name',
    run: async ({ srv, browser, assert, rig }) => {
      const bytes = Buffer.alloc(600);
      for (let i = 0; i < bytes.length; ++i) bytes[i] = (i * 7 + 13) & 0xff;
      bytes.write('\r\n--boundary\r\n\0', 100, 'latin1');
      const page = await rig.newPage(browser);
      await rig.login(page, srv);
      await Promise.all([page.waitForNavigation(), page.click('#link_forms')]);
      await page.setInputFiles('#file', { name: 'data.bin', mimeType: 'application/octet-stream', buffer: bytes });
      await Promise.all([page.waitForNavigation(), page.click('#upload')]);
      assert.strictEqual(await page.textContent('#upload_size'), String(bytes.length));
      assert.strictEqual(await page.textContent('#upload_hex'), bytes.toString('hex'));
      assert.strictEqual(await page.textContent('#upload_name'), 'data.bin');
      await page.context().close();
      // A crafted file name loses its folders; a file posted without the
      // page's post cookie never arrives.
      const { sid } = await rig.loginHttp(srv);
      const b = 'xYzBoundary';
      const cookieOf = (html) => (html.match(/name="post_cookie" value="(\d+)"/) || [])[1];
      const upload = (cookie) => {
        const cookiePart = cookie === undefined ? ''
          : `--${b}\r\nContent-Disposition: form-data; name="post_cookie"\r\n\r\n${cookie}\r\n`;
        const body = Buffer.concat([Buffer.from(cookiePart + `--${b}\r\nContent-Disposition: form-data; name="file"; ` +
                                               'filename="C:\\dir\\..\\evil.bin"\r\nContent-Type: application/octet-stream\r\n\r\n', 'latin1'),
                                    Buffer.from([0, 1, 2, 255]), Buffer.from(`\r\n--${b}--\r\n`, 'latin1')]);
        return rig.request(srv, 'POST', `/uitest?NVSID=${sid}`, body, { 'Content-Type': `multipart/form-data; boundary=${b}` });
      };
      let r = await rig.request(srv, 'POST', `/uitest?NVSID=${sid}`, 'jump_page=forms', form);
      const first = cookieOf(r.body);
      assert.ok(first, r.body.slice(-600));
      r = await upload(undefined);
      assert.ok(r.body.includes('<span id="upload_size">0</span>'), r.body.slice(-600));
      r = await upload(first);  // the cookie of a page that has been replaced
      assert.ok(r.body.includes('<span id="upload_size">0</span>'));
      r = await upload(cookieOf(r.body));
      assert.ok(r.body.includes('<span id="upload_name">evil.bin</span>'), r.body.slice(-600));
      assert.ok(r.body.includes('<span id="upload_hex">000102ff</span>'));
    },
  },
  {
    name: 'a body beginning with @ is never read as a file',
    run: async ({ srv, assert, rig }) => {
      const { sid } = await rig.loginHttp(srv);
      const r = await rig.request(srv, 'POST', `/uitest?NVSID=${sid}`, '@/etc/passwd', form);
      assert.strictEqual(r.status, 200);
      assert.ok(!r.body.includes('root:'));
    },
  },
];
