// The key editor in Chromium on /nvcfg against the simulated PBX playing
// the modular fixture PBX (given a KT 33 on port 8 first): the
// owner list, a key's group, function, parameter, label and colour, the
// copy and exchange tools; the send reaches the PBX and a second send has
// nothing to send; the label print is a sound PDF.
'use strict';

const { execFileSync } = require('child_process');
const fs = require('fs');
const path = require('path');
const h = require('./nvcfg_helpers');

const key = (n, side = 0) => h.tool(`pkey_40_${n}_8_${side}`);
const { clickAndLoad } = h;
const functions = (page) => page.evaluate(() => Array.from(
  document.querySelectorAll('a[href^="javascript:do_submit(\'key_function\',"]')).map((a) => a.textContent));

module.exports = [
  {
    name: 'a key edited in every way reaches the PBX, a second send has no changes, the labels print',
    timeout: 180000,
    run: async ({ srv, browser, assert, rig }) => {
      const page = await h.adminWithSystel(browser, rig, srv);
      page.on('dialog', (d) => d.accept());
      await h.jump(page, 'profi_systel_keys');

      // Owner: the first telephone (the analogue one on port 1), then a key
      // box with its 30 keys, then the KT 33.
      const owner = 'select[name=key_profi_systel_keys_0_phonesel]';
      assert.strictEqual(await page.inputValue(owner), '1');
      await Promise.all([page.waitForNavigation(), page.selectOption(owner, '1000')]);
      await page.waitForSelector(h.tool('pkey_48_29_0_0'));
      await Promise.all([page.waitForNavigation(), page.selectOption(owner, '8')]);
      await page.waitForSelector(key(19));
      const keyOne = await h.simHex(srv, 'get 40 1 8');

      // Key and group: a new group rebuilds the function list by ajax.
      await clickAndLoad(page, key(0));
      await page.waitForSelector('#ajax_key_group');
      const before = await functions(page);
      let loads = 0;
      page.on('load', () => loads++);
      await page.click(`a[href="javascript:do_submit_ajax_form('key_group',4,1)"]`);
      await page.waitForFunction(() => document.querySelector('a[href="javascript:do_submit(\'key_function\',5)"]'));
      assert.notDeepStrictEqual(await functions(page), before);
      assert.strictEqual(loads, 0, 'the group list answers by ajax');

      // Function 5 with extension 12 (slot 2) as its destination.
      await clickAndLoad(page, `a[href="javascript:do_submit('key_function',5)"]`);
      await clickAndLoad(page, `a[href="javascript:do_submit('cfg_40_0_8_1',2)"]`);
      assert.match(await page.inputValue('input[name=cfg_40_0_8_100]'), /12/, 'the automatic label names it');
      // Label and colour.
      await page.fill('input[name=cfg_40_0_8_100]', 'Büro (A) €');
      await h.post(page);
      await clickAndLoad(page, h.tool('key_color_0_3'));
      assert.match(await page.getAttribute('input[name=cfg_40_0_8_100]', 'style'), /color:#94c4d3/);
      assert.strictEqual(await page.inputValue('input[name=cfg_40_0_8_100]'), 'Büro (A) €');

      // Copy key 0 onto key 5, then exchange keys 0 and 1: the second
      // pane starts on the first telephone and is switched to the KT 33.
      await clickAndLoad(page, `a[href="javascript:do_submit('key_edit_mode',1)"]`);
      // The page with its copy tools as a person sees it, kept beside the
      // other pages' screenshots in the build folder.
      const shots = path.join(srv.folder, '..', 'artefacts');
      fs.mkdirSync(shots, { recursive: true });
      await page.screenshot({ path: path.join(shots, 'nvcfg_keys.png'), fullPage: true });
      await clickAndLoad(page, h.tool('key_tool_0'));
      const target = 'select[name=key_profi_systel_keys_1_phonesel]';
      assert.strictEqual(await page.inputValue(target), '1');
      await Promise.all([page.waitForNavigation(), page.selectOption(target, '8')]);
      await page.waitForSelector(key(19, 1));
      await clickAndLoad(page, key(0));
      await clickAndLoad(page, key(5, 1));
      await clickAndLoad(page, h.tool('key_tool_6'));
      await clickAndLoad(page, h.tool('key_tool_1'));
      await clickAndLoad(page, key(0));
      await clickAndLoad(page, key(1, 1));

      await page.click(h.tool('pool_pbx_send'));
      await h.backFromJob(page);
      assert.strictEqual(await h.simHex(srv, 'get 40 1 8'), '0502', 'the edited key, exchanged');
      assert.strictEqual(await h.simHex(srv, 'get 40 5 8'), '0502', 'the copy');
      // Key 1 had no function (the PBX held no element for it).
      assert.strictEqual(await h.simHex(srv, 'get 40 0 8'), keyOne.startsWith('error') ? '0000' : keyOne,
                         'key 1 moved to key 0');

      // A second send finds nothing to send.
      await h.sim(srv, 'clear log');
      await page.click(h.tool('pool_pbx_send'));
      await h.backFromJob(page);
      assert.strictEqual(await h.sim(srv, 'log'), '', 'no frame reached the PBX');

      // The label print of the telephone: ticked on the print page, then
      // the PDF of the print application.
      await clickAndLoad(page, h.tool('print'));
      await clickAndLoad(page, '#cb_print_page_profi_systel_keys');
      await clickAndLoad(page, '#cb_print_keys_8');
      await page.waitForSelector('select[name=print_keys_layout_8]');
      const pdf = path.join(srv.folder, 'keys.pdf');
      execFileSync('curl', ['-s', '-m', '30', '-o', pdf, `${srv.base}/pdfprint?filename=nvcfg.pdf&NVSID=${h.sid(page)}`]);
      const tool = (program, ...args) => execFileSync(program, [...args, pdf], { timeout: 30000 }).toString();
      assert.match(tool('qpdf', '--check'), /No syntax or stream encoding errors/);
      assert.doesNotMatch(tool('pdffonts'), / yes /, 'no font embedded');
      const text = execFileSync('pdftotext', ['-layout', pdf, '-'], { timeout: 30000 }).toString();
      assert.strictEqual(text.split('Büro (A) €').length - 1, 2, 'the exchanged key and its copy: ' + text);
      assert.deepStrictEqual(page.errors, []);
      await page.context().close();
    },
  },
];
